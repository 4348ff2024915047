#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>

#include "KorvistaCore/Sharing/SharePairing.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvista {

class ShareServer;

// The Sharing pane of the settings: the switch that lets other computers read this one, the server's state,
// the one-time pairing code, and the computers paired with it. Everything it shows is the share server's.
class SharingSettings final : public QWidget {
    Q_OBJECT
public:
    explicit SharingSettings(ShareServer& server, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QPushButton* pairButton() const { return pairButton_; }
    // Asks before removing a paired computer; true when removed.
    bool confirmRemoval(const PairedViewer& viewer);

private:
    void rebuild();

    ShareServer& server_;
    QCheckBox* toggle_;
    QWidget* status_;
    QVBoxLayout* pairBox_;
    QVBoxLayout* pairedBox_;
    QPushButton* pairButton_ = nullptr;
    QLabel* countdown_ = nullptr;
    QTimer tick_;
};

}  // namespace korvista
