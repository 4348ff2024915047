/*
 * Declares the pairing sheet and the state it keeps between opening and the answer. The name
 * decides its form once, in the constructor, and working_ marks the time a request runs.
 */
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvista {

class RemoteMachines;

// Pairs with another computer by its code: one that the page names, or one given by address.
class PairSheet final : public QDialog {
    Q_OBJECT
public:
    // The model is kept by reference and must outlive the sheet.
    PairSheet(RemoteMachines& model, std::optional<std::string> name, std::optional<RemoteMachine> existing,
              QWidget* parent = nullptr);
    // Does nothing unless the code has six digits and no request is running.
    void pair();

    QLineEdit* codeFieldForTests() const { return code_; }
    QLineEdit* addressFieldForTests() const { return address_; }
    QPushButton* pairButton() const { return pairButton_; }
    QString errorText() const;

private:
    void update();
    void showError(const std::optional<std::string>& error);

    RemoteMachines& model_;
    std::optional<std::string> name_;
    // Not shown in the sheet; pair() hands it on with the name when it builds the arguments.
    std::optional<RemoteMachine> existing_;
    // Null when the sheet was opened with a name.
    QLineEdit* address_ = nullptr;
    QLineEdit* code_;
    QLabel* error_;
    QWidget* spinner_;
    QPushButton* pairButton_;
    bool working_ = false;
};

}  // namespace korvista
