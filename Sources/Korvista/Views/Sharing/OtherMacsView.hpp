#pragma once

#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"
#include "Korvista/Views/Sharing/MachineCard.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace korvista {

class PageRegistry;
class RemoteMachines;

// The Other Computers page: the found machines to pair, a grid of machine cards, the sheets that pair, add
// and rename, and the switch for offline notices. It tells the model while it is on screen.
class OtherMacsView final : public QScrollArea {
    Q_OBJECT
public:
    explicit OtherMacsView(RemoteMachines& model, QWidget* parent = nullptr);
    ~OtherMacsView() override;

    // Opens the sheet a request names; a request of another identity replaces the sheet shown.
    void openSheet(const OtherMacsRules::SheetKind& request);
    QDialog* sheet() const { return sheet_; }
    std::optional<std::string> sheetIdForTests() const { return sheetId_; }
    // Asks before removing; true when removed.
    bool confirmRemoval(const RemoteMachine& machine);

    // The add-server sheet and both pair sheets, each drawn by `save` to its file in `folder`.
    static void renderSnapshots(const std::string& folder, RemoteMachines& model,
                                const std::function<void(QWidget*, const std::string&)>& save);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void perform(const RemoteMachine& machine, MachineCard::Action action);

    RemoteMachines& model_;
    QWidget* found_;
    QVBoxLayout* foundRows_;
    QWidget* empty_;
    QLabel* emptyText_;
    QLabel* discoveryNote_;
    QWidget* grid_;
    QGridLayout* gridLayout_;
    QWidget* footer_;
    QCheckBox* notify_;
    int columns_ = 0;
    bool appeared_ = false;
    QPointer<QDialog> sheet_;
    std::optional<std::string> sheetId_;
};

// Registers the page "otherMacs".
void registerOtherMacsViews(PageRegistry& pages, RemoteMachines& model);

}  // namespace korvista
