#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvista {

// The one way to go to a main-window page: the window opener, a notification click, the cards and the pages
// ask for a page by its sidebar key ("storage", "alerts", "metric:cpu"), with its tab and a focus (a date, a
// process) when they have one. The main window shows the page and clears the page part; the page takes its
// tab and focus once, when it is built or, already shown, when the request changes. The tab each page showed
// last is kept here too, so a page built again opens on it. Main thread only.
class PageRequest final : public QObject {
    Q_OBJECT
public:
    struct Target {
        std::string page;
        std::optional<std::string> tab;   // e.g. "cleanup" on "storage"
        std::optional<double> date;       // the moment to open on (history)
        std::optional<std::int32_t> pid;  // the process to open on
        friend bool operator==(const Target&, const Target&) = default;
    };

    // The page asked for and not yet shown.
    const std::optional<std::string>& page() const { return page_; }
    // A page alone; none clears the page part.
    void set(std::optional<std::string> page);
    void set(Target target);
    // The tab and focus asked for `page`, once; none when the last request was for another page.
    std::optional<Target> take(const std::string& page);
    // What `take` would give, without taking it.
    const std::optional<Target>& pending() const { return target_; }

    // The tab a page shows, to open on again when the page is built anew.
    void showing(const std::string& page, std::string tab);
    std::optional<std::string> lastTab(const std::string& page) const;

signals:
    void changed();

private:
    std::optional<std::string> page_;
    std::optional<Target> target_;
    std::map<std::string, std::string> tabs_;
};

}  // namespace korvista
