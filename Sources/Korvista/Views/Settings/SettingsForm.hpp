#pragma once

#include <QWidget>
#include <string>

class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace korvista {

// A pane's column of sections: each a group with an optional header, a row per control (label at the
// leading edge, control at the trailing edge), and captions in the secondary colour.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

protected:
    QFormLayout* section(const std::string& header);
    QLabel* caption(QFormLayout* section, const std::string& text);
    // Adds a widget of another part of the application between the sections.
    void place(QWidget* widget);
    void finish();

private:
    QVBoxLayout* column_;
};

}  // namespace korvista
