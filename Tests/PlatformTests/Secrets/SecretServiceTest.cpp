#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "Platform/Secrets/SecretService.hpp"
#include "Support/PrivateBus.hpp"

using namespace korvista::platform;
using namespace std::chrono_literals;

namespace {

// A Secret Service that keeps its items in memory, served on its own thread.
class FakeSecrets {
public:
    // One stored secret. Its object path isn't kept here but is the key in items_.
    struct Item {
        std::map<std::string, std::string> attributes;
        std::string label;
        std::string secret;
    };

    // Objects are registered before serve() is called with the bus name, so the handlers are in
    // place when a client finds the service. The bus keeps the raw this pointer, so the object
    // must stay at its address while serving.
    explicit FakeSecrets(const std::string& address) : service_(address) {
        sd_bus* bus = service_.bus();
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 serviceVtable, this);
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/secrets/collection/login",
                                 "org.freedesktop.Secret.Collection", collectionVtable, this);
        // A fallback table covers all paths below its prefix, so items created later need no
        // registration. With no find callback even unknown item paths reach the handlers, which is
        // why they look the path up themselves.
        sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/secrets/item",
                                   "org.freedesktop.Secret.Item", itemVtable, nullptr, this);
        sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/secrets/session",
                                   "org.freedesktop.Secret.Session", sessionVtable, nullptr, this);
        ok_ = service_.serve("org.freedesktop.secrets");
    }
    bool ok() const { return ok_; }

    // Returns a copy made under the hold, so a test can go through it while the service thread
    // carries on.
    std::map<std::string, Item> items() {
        const auto lock = service_.hold();
        return items_;
    }
    int setCalls() {
        const auto lock = service_.hold();
        return setCalls_;
    }
    // Affects createItem() alone: searching, reading, updating and deleting carry on as before.
    void lockCollection() {
        const auto lock = service_.hold();
        locked_ = true;
    }

private:
    static FakeSecrets* self(void* p) { return static_cast<FakeSecrets*>(p); }

    // Gives the same session path to all callers and leaves the arguments unread, as no handler
    // checks the session later.
    static int openSession(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "vo", "s", "", "/org/freedesktop/secrets/session/s1");
    }
    static int closeSession(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "");
    }

    // An item matches when it has all wanted attributes with equal values; extra ones don't
    // matter, and an empty request matches everything. Asking for account "other" when only
    // "viewers" is stored gives an empty list, not an error.
    static int searchItems(sd_bus_message* m, void* p, sd_bus_error*) {
        std::map<std::string, std::string> wanted;
        sd_bus_message_enter_container(m, 'a', "{ss}");
        // These point into the message's own memory, so the loop copies them into the map. Reading
        // returns 0 at the end of the array, which ends the loop.
        const char* k = nullptr;
        const char* v = nullptr;
        while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) wanted[k] = v;
        sd_bus_message_exit_container(m);
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'a', "o");
        for (const auto& [path, item] : self(p)->items_) {
            bool match = true;
            for (const auto& [key, value] : wanted) {
                const auto it = item.attributes.find(key);
                match = match && it != item.attributes.end() && it->second == value;
            }
            if (match) sd_bus_message_append(reply, "o", path.c_str());
        }
        sd_bus_message_close_container(reply);
        // The reply needs a second array, for locked items. The 0 is its element count, so it
        // stays empty even after lockCollection().
        sd_bus_message_append(reply, "ao", 0);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // Whatever alias is asked for, the answer is the one collection the fake has.
    static int readAlias(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "o", "/org/freedesktop/secrets/collection/login");
    }

    // Reads the struct of session, parameters, value and content type. Fields must be taken in
    // that order even though only the value is returned. The string is built from pointer and
    // length, so NUL bytes inside a secret survive, and it is a copy that outlives the message.
    static std::string readSecret(sd_bus_message* m) {
        const char* session = nullptr;
        const void* params = nullptr;
        const void* value = nullptr;
        const char* type = nullptr;
        std::size_t pn = 0, vn = 0;
        sd_bus_message_enter_container(m, 'r', "oayays");
        sd_bus_message_read(m, "o", &session);
        sd_bus_message_read_array(m, 'y', &params, &pn);
        sd_bus_message_read_array(m, 'y', &value, &vn);
        sd_bus_message_read(m, "s", &type);
        sd_bus_message_exit_container(m);
        return std::string(static_cast<const char*>(value), vn);
    }

    // Takes the properties first and the secret after them, as they lie in the message. The
    // trailing replace flag isn't read: each successful call adds an item, so a client that
    // created instead of updating would show up as a second entry.
    static int createItem(sd_bus_message* m, void* p, sd_bus_error*) {
        Item item;
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            if (std::string_view(key) == "org.freedesktop.Secret.Item.Label") {
                const char* label = nullptr;
                sd_bus_message_read(m, "v", "s", &label);
                item.label = label;
            } else if (std::string_view(key) == "org.freedesktop.Secret.Item.Attributes") {
                // The variant holds a dictionary, so variant and array are entered one after the
                // other and need two matching exits.
                sd_bus_message_enter_container(m, 'v', "a{ss}");
                sd_bus_message_enter_container(m, 'a', "{ss}");
                const char* k = nullptr;
                const char* v = nullptr;
                while (sd_bus_message_read(m, "{ss}", &k, &v) > 0) item.attributes[k] = v;
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else {
                // An unknown property's value must still be consumed, because a container can't be
                // left while it has unread content.
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        item.secret = readSecret(m);
        auto* me = self(p);
        // A locked collection returns "/" for the item, meaning none, and a prompt path the user
        // would have to confirm. Nothing is stored and no number is used up.
        if (me->locked_)
            return sd_bus_reply_method_return(m, "oo", "/", "/org/freedesktop/secrets/prompt/p1");
        // Numbers start at i1 and only grow, so a deleted item's path isn't given out again.
        const std::string path = "/org/freedesktop/secrets/item/i" + std::to_string(me->next_++);
        me->items_[path] = item;
        return sd_bus_reply_method_return(m, "oo", path.c_str(), "/");
    }

    // The object path the call was sent to selects the item; the session argument is ignored. The
    // reply is built by hand because the struct contains byte arrays, whose explicit size carries
    // a secret with NUL bytes through whole.
    static int getSecret(sd_bus_message* m, void* p, sd_bus_error* error) {
        const auto it = self(p)->items_.find(sd_bus_message_get_path(m));
        if (it == self(p)->items_.end())
            return sd_bus_error_set(error, "org.freedesktop.Secret.Error.NoSuchObject", "no");
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(m, &reply);
        sd_bus_message_open_container(reply, 'r', "oayays");
        sd_bus_message_append(reply, "o", "/org/freedesktop/secrets/session/s1");
        sd_bus_message_append_array(reply, 'y', nullptr, 0);
        sd_bus_message_append_array(reply, 'y', it->second.secret.data(), it->second.secret.size());
        sd_bus_message_append(reply, "s", "application/octet-stream");
        sd_bus_message_close_container(reply);
        const int r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // Replaces the secret and leaves label and attributes alone. The counter rises only on
    // success, which lets a test tell an update from a newly created item.
    static int setSecret(sd_bus_message* m, void* p, sd_bus_error* error) {
        const auto it = self(p)->items_.find(sd_bus_message_get_path(m));
        if (it == self(p)->items_.end())
            return sd_bus_error_set(error, "org.freedesktop.Secret.Error.NoSuchObject", "no");
        it->second.secret = readSecret(m);
        ++self(p)->setCalls_;
        return sd_bus_reply_method_return(m, "");
    }

    // Deleting an unknown path changes nothing and still succeeds. The "/" in the reply means no
    // prompt is needed.
    static int deleteItem(sd_bus_message* m, void* p, sd_bus_error*) {
        self(p)->items_.erase(sd_bus_message_get_path(m));
        return sd_bus_reply_method_return(m, "o", "/");
    }

    // Each method entry gives the argument signature and then the reply signature. sd-bus checks
    // incoming calls against the first, so handlers can read their arguments without testing
    // types. The tables are static because the bus refers to them for as long as they are
    // registered.
    static inline const sd_bus_vtable serviceVtable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("OpenSession", "sv", "vo", openSession, 0),
        SD_BUS_METHOD("SearchItems", "a{ss}", "aoao", searchItems, 0),
        SD_BUS_METHOD("ReadAlias", "s", "o", readAlias, 0), SD_BUS_VTABLE_END};
    static inline const sd_bus_vtable collectionVtable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("CreateItem", "a{sv}(oayays)b", "oo", createItem, 0),
        SD_BUS_VTABLE_END};
    static inline const sd_bus_vtable itemVtable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetSecret", "o", "(oayays)", getSecret, 0),
        SD_BUS_METHOD("SetSecret", "(oayays)", "", setSecret, 0),
        SD_BUS_METHOD("Delete", "", "o", deleteItem, 0), SD_BUS_VTABLE_END};
    static inline const sd_bus_vtable sessionVtable[] = {
        SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Close", "", "", closeSession, 0), SD_BUS_VTABLE_END};

    korvista::test::BusService service_;
    bool ok_ = false;
    // Keyed by object path. Handlers use it on the service thread; the public accessors take the
    // hold first.
    std::map<std::string, Item> items_;
    int next_ = 1;
    int setCalls_ = 0;
    bool locked_ = false;
};

}  // namespace

TEST(SecretService, StoresUpdatesAndDeletesItems) {
    // A machine without dbus-daemon skips the test instead of failing it.
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    FakeSecrets fake(bus.address());
    ASSERT_TRUE(fake.ok());
    auto store = connectSecretService(bus.address());
    ASSERT_NE(store, nullptr);

    // The length of 15 counts ten characters of JSON, the NUL and "tail". Reading the same bytes
    // back shows that nothing on the way stops at the NUL.
    const std::string blob("[{\"id\":1}]\0tail", 15);
    EXPECT_FALSE(store->read("at.quorvel.korvista.sharing", "viewers"));
    EXPECT_TRUE(store->write(blob, "at.quorvel.korvista.sharing", "viewers", "Korvista sharing"));
    auto items = fake.items();
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items.begin()->second;
    EXPECT_EQ(item.label, "Korvista sharing");
    EXPECT_EQ(item.attributes, (std::map<std::string, std::string>{{"service", "at.quorvel.korvista.sharing"},
                                                                   {"account", "viewers"}}));
    EXPECT_EQ(store->read("at.quorvel.korvista.sharing", "viewers"), blob);

    // A second write changes only the secret of the same item.
    EXPECT_TRUE(
        store->write(std::string("new"), "at.quorvel.korvista.sharing", "viewers", "Korvista sharing"));
    EXPECT_EQ(fake.items().size(), 1u);
    // One SetSecret call after two writes: the first went through CreateItem, the second updated
    // what it found.
    EXPECT_EQ(fake.setCalls(), 1);
    EXPECT_EQ(store->read("at.quorvel.korvista.sharing", "viewers"), "new");
    EXPECT_FALSE(store->read("at.quorvel.korvista.sharing", "other"));

    // Writing no value deletes the item. Repeating it returns false, as there is nothing left to
    // delete.
    EXPECT_TRUE(store->write(std::nullopt, "at.quorvel.korvista.sharing", "viewers", "Korvista sharing"));
    EXPECT_TRUE(fake.items().empty());
    EXPECT_FALSE(store->write(std::nullopt, "at.quorvel.korvista.sharing", "viewers", "Korvista sharing"));

    // A locked collection would need the user: nothing is stored and the write says so.
    fake.lockCollection();
    // Uses a service and account not stored yet, so the write has to go through CreateItem, the
    // one handler that looks at the lock.
    EXPECT_FALSE(store->write(std::string("x"), "at.quorvel.korvista.remote", "A", "Korvista sharing"));
}

TEST(SecretService, AbsentWhenNoServiceAnswers) {
    if (!korvista::test::PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    korvista::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // Two ways to have no service: a running bus on which nobody offers secrets, and an address
    // with no bus behind it. Both give null rather than a store whose calls fail.
    EXPECT_EQ(connectSecretService(bus.address()), nullptr);
    EXPECT_EQ(connectSecretService("unix:path=/nonexistent/bus"), nullptr);
}
