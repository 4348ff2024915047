#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Korvista/Models/Storage/BiggestRules.hpp"

class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class DesktopActions;
class StorageServices;
// The Biggest tab: the largest files of the map, or those that match a search, with ticks and a confirmed
// Move to Trash.
class BiggestTab final : public QWidget {
    Q_OBJECT
public:
    BiggestTab(StorageServices& storage, DesktopActions& desktop, BackgroundQueue& background,
               QWidget* parent = nullptr);

    QLineEdit* searchFieldForTests() const { return field_; }
    const std::vector<BiggestRules::Row>& rows() const { return rows_; }
    const std::set<int32_t>& selected() const { return selected_; }
    bool searching() const { return searching_; }
    const std::optional<std::string>& message() const { return message_; }
    const std::vector<std::string>& failures() const { return failures_; }
    void setText(const std::string& text);
    void toggle(int32_t id);
    // The Move to Trash of rows, as the confirmation's destructive button runs it.
    void trash(const std::vector<BiggestRules::Row>& rows);

signals:
    // A search stored its result.
    void resultStored();

protected:
    void showEvent(QShowEvent*) override;

private:
    void modelChanged();
    void rebuild();
    void rebuildResults();
    void startSearch();
    QWidget* noIndexCard();
    QWidget* searchCard();
    void showMenu(const BiggestRules::Row& row, const QPoint& at);
    // Asks whether a file previewer can be started, for the next menu.
    void checkPreviewer();
    void confirm(std::vector<BiggestRules::Row> rows);
    std::vector<BiggestRules::Row> selectedRows() const;

    StorageServices& storage_;
    DesktopActions& desktop_;
    BackgroundQueue& background_;
    bool previewer_ = false;  // the last answer of checkPreviewer
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QWidget* results_ = nullptr;
    QVBoxLayout* resultsHost_ = nullptr;
    QLineEdit* field_ = nullptr;
    std::vector<QPushButton*> chipButtons_;
    QTimer* debounce_;
    std::string text_;
    std::vector<BiggestRules::Row> rows_;
    double seconds_ = 0;
    bool searching_ = false;
    std::set<int32_t> selected_;
    std::optional<std::string> message_;
    std::vector<std::string> failures_;
    bool refused_ = false;   // nothing of the last move went
    std::string key_;        // the search whose result may be stored
    std::string bodyShape_;  // what the body was built for
};

}  // namespace korvista
