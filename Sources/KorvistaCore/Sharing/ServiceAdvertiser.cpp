/*
 * Announces one service through the Avahi daemon until the object is destroyed. begin() makes the
 * poll and the client, then starts the thread on which Avahi reports changes. A report that the
 * daemon is running leads to publish(), which fills and commits the entry group; groupChanged()
 * then passes on the established name, or picks another after a clash and publishes again. The
 * callbacks share the raw client, group and name pointers with the destructor, which stops the
 * thread before freeing them.
 */
#include "KorvistaCore/Sharing/ServiceAdvertiser.hpp"

#include <string>

#include "Platform/Base/Log.hpp"
#include "Platform/Network/AvahiLibrary.hpp"

namespace korvista {
namespace {

class AvahiAdvertiser final : public ServiceAdvertiser {
public:
    explicit AvahiAdvertiser(ServiceAdvertisement ad) : ad_(std::move(ad)) {}

    // On false, whatever was already made stays in the fields for the destructor, which checks
    // each pointer for null.
    bool begin() {
        poll_ = platform::lib::avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            if (!platform::AvahiLibrary::error().empty())
                platform::log::warning("The share server is not announced: " +
                                       platform::AvahiLibrary::error());
            return false;
        }
        int error = 0;
        // Without AVAHI_CLIENT_NO_FAIL the call fails at once when no daemon runs: then nothing is announced.
        client_ = platform::lib::avahi_client_new(platform::lib::avahi_threaded_poll_get(poll_),
                                                  AvahiClientFlags(0), &AvahiAdvertiser::clientChanged, this,
                                                  &error);
        // A failed call also overwrites a client_ that a callback set during it, so the destructor
        // does not free that client again.
        if (client_ == nullptr) return false;
        return platform::lib::avahi_threaded_poll_start(poll_) == 0;
    }

    ~AvahiAdvertiser() override {
        // The thread stops first, so no callback runs while its data is being freed; the client
        // goes before the poll it is attached to.
        if (poll_ != nullptr) platform::lib::avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) platform::lib::avahi_client_free(client_);  // frees the entry group too
        if (poll_ != nullptr) platform::lib::avahi_threaded_poll_free(poll_);
        if (name_ != nullptr) platform::lib::avahi_free(name_);
    }

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        // Avahi can call this from inside avahi_client_new(), before begin() has its result, and
        // publish() needs the client.
        me->client_ = client;
        if (state == AVAHI_CLIENT_S_RUNNING)
            me->publish();
        else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // publish() adds the service only to an empty group, so without this reset the next
            // running report would announce nothing anew.
            if (me->group_ != nullptr) platform::lib::avahi_entry_group_reset(me->group_);
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto* me = static_cast<AvahiAdvertiser*>(self);
        // The first call can likewise come from inside avahi_entry_group_new(), before publish()
        // has stored the group.
        me->group_ = group;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED && me->ad_.registered && me->name_ != nullptr)
            me->ad_.registered(me->name_);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            char* next = platform::lib::avahi_alternative_service_name(me->name_);
            platform::lib::avahi_free(me->name_);
            me->name_ = next;
            platform::lib::avahi_entry_group_reset(group);
            me->publish();
        }
    }

    void publish() {
        // Chosen once, so a name changed after a clash is kept when the service is published
        // again.
        if (name_ == nullptr) {
            const std::string base =
                ad_.name.value_or(platform::lib::avahi_client_get_host_name(client_) != nullptr
                                      ? platform::lib::avahi_client_get_host_name(client_)
                                      : "Korvista");
            name_ = platform::lib::avahi_strdup(base.c_str());
        }
        if (group_ == nullptr)
            group_ = platform::lib::avahi_entry_group_new(client_, &AvahiAdvertiser::groupChanged, this);
        // A group that already holds entries is left alone, so a repeated running report adds
        // nothing twice.
        if (group_ == nullptr || !platform::lib::avahi_entry_group_is_empty(group_)) return;
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : ad_.txt)
            txt = platform::lib::avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        int rc = platform::lib::avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_, ad_.type.c_str(),
            nullptr, nullptr, ad_.port, txt);
        platform::lib::avahi_string_list_free(txt);
        if (rc == AVAHI_ERR_COLLISION) {
            char* next = platform::lib::avahi_alternative_service_name(name_);
            platform::lib::avahi_free(name_);
            name_ = next;
            platform::lib::avahi_entry_group_reset(group_);
            // Tries again under the alternative name, with the group emptied so that the check
            // above lets it through.
            publish();
            return;
        }
        if (rc < 0 || platform::lib::avahi_entry_group_commit(group_) < 0)
            platform::log::warning(
                std::string("Service not announced: ") +
                platform::lib::avahi_strerror(rc < 0 ? rc : platform::lib::avahi_client_errno(client_)));
    }

    ServiceAdvertisement ad_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    char* name_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> advertiseWithAvahi(const ServiceAdvertisement& advertisement) {
    auto advertiser = std::make_unique<AvahiAdvertiser>(advertisement);
    // Leaving here destroys the half-built advertiser, which frees what begin() had made.
    if (!advertiser->begin()) return nullptr;
    return advertiser;
}

}  // namespace korvista
