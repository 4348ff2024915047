#pragma once

#include <QWidget>

#include "Korvista/Models/Settings/HelperSectionRules.hpp"

class QLabel;
class QPushButton;

namespace korvista {

class HelperClient;
class MonitorReader;
class SymbolView;

// The General pane's section through which the privileged helper is installed, removed and reinstalled: the
// helper's state with the one action that fits it, what the helper is, and the last error. Each time it is
// shown it asks the client to refresh; otherwise only the client's signals (and, while the count of
// processes without figures shows, every snapshot) redraw it.
class HelperSection final : public QWidget {
    Q_OBJECT
public:
    HelperSection(HelperClient& helper, MonitorReader& monitor, QWidget* parent = nullptr);

    // What the row and the error line show now, for tests.
    QString rowTextForTests() const;
    QString buttonTextForTests() const;  // empty without a button
    QString errorText() const;           // empty without an error
    QPushButton* button() const { return button_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();

    HelperClient& helper_;
    MonitorReader& monitor_;
    HelperSectionRules::Row row_;
    SymbolView* symbol_;
    QLabel* text_;
    QPushButton* button_;
    QLabel* error_;
};

}  // namespace korvista
