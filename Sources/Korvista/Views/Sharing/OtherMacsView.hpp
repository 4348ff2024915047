#pragma once

#include <QDialog>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace korvista {

class PageRegistry;
class RemoteMachines;

// One saved machine: its name and address, whether it answers, its figures, its busiest apps and when it was
// last read. Its menu only reports the choice.
class MachineCard final : public Card {
    Q_OBJECT
public:
    enum class Action { pairAgain, rename, remove };
    MachineCard(const RemoteMachine& machine, const std::optional<RemoteLive>& live, double now,
                std::function<void(Action)> perform, QWidget* parent = nullptr);
};

// Pairs with another computer by its code: one that the page names, or one given by address.
class PairSheet final : public QDialog {
    Q_OBJECT
public:
    PairSheet(RemoteMachines& model, std::optional<std::string> name, std::optional<RemoteMachine> existing,
              QWidget* parent = nullptr);
    void pair();

    QLineEdit* codeField() const { return code_; }
    QLineEdit* addressField() const { return address_; }
    QPushButton* pairButton() const { return pairButton_; }
    QString errorText() const;

private:
    void update();
    void showError(const std::optional<std::string>& error);

    RemoteMachines& model_;
    std::optional<std::string> name_;
    std::optional<RemoteMachine> existing_;
    QLineEdit* address_ = nullptr;
    QLineEdit* code_;
    QLabel* error_;
    QWidget* spinner_;
    QPushButton* pairButton_;
    bool working_ = false;
};

// Adds a server that runs node_exporter, offering to add it anyway when it cannot be read.
class AddServerSheet final : public QDialog {
    Q_OBJECT
public:
    explicit AddServerSheet(RemoteMachines& model, QWidget* parent = nullptr);
    void add(bool force);

    QLineEdit* addressField() const { return address_; }
    QLineEdit* nameField() const { return name_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* forceButton() const { return force_; }
    QString errorText() const;

private:
    void update();

    RemoteMachines& model_;
    QLineEdit* address_;
    QLineEdit* name_;
    QLabel* error_;
    QWidget* spinner_;
    QPushButton* force_;
    QPushButton* addButton_;
    bool working_ = false;
    bool canForce_ = false;
};

class RenameSheet final : public QDialog {
    Q_OBJECT
public:
    RenameSheet(RemoteMachines& model, RemoteMachine machine, QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    QPushButton* renameButton() const { return rename_; }

private:
    QLineEdit* name_;
    QPushButton* rename_;
};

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
    std::optional<std::string> sheetId() const { return sheetId_; }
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
