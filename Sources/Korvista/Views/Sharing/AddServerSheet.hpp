#pragma once

#include <QDialog>

#include "Korvista/Models/Sharing/OtherMacsRules.hpp"
#include "Korvista/Views/Components/Components.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvista {

class RemoteMachines;

// Adds a server that runs node_exporter, offering to add it anyway when it cannot be read.
class AddServerSheet final : public QDialog {
    Q_OBJECT
public:
    explicit AddServerSheet(RemoteMachines& model, QWidget* parent = nullptr);
    void add(bool force);

    QLineEdit* addressFieldForTests() const { return address_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* forceButtonForTests() const { return force_; }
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

}  // namespace korvista
