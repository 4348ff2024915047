#pragma once

#include <QByteArray>
#include <QWidget>
#include <optional>
#include <string>

#include "KorvistaCore/Model/SystemSnapshot.hpp"

namespace korvista {

// A 1200 × 630 picture of this machine to share: its model and chip, the memory in use, processor and
// graphics load, the numbers of apps and processes, and the apps using the most memory. Never shown in a
// window.
class ShareCard final : public QWidget {
public:
    ShareCard(SystemSnapshot snapshot, bool dark, std::string model, std::string chip,
              QWidget* parent = nullptr);

    // The card at twice its size as an opaque sRGB PNG; empty when it cannot be made.
    static QByteArray pngData(const SystemSnapshot& snapshot, bool dark);
    // Writes the card to `path`; false when it cannot.
    static bool exportTo(const SystemSnapshot& snapshot, bool dark, const std::string& path);
    // Where "Save Share Card" suggests saving: the Downloads folder with a name stamped to the second.
    static std::string suggestedPath(double now, bool dark);
    // A picture of the main window's content on the clipboard; nothing without a window titled "Korvista".
    static void copyDashboard();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SystemSnapshot snapshot_;
    bool dark_;
    std::string model_;
    std::string chip_;
};

}  // namespace korvista
