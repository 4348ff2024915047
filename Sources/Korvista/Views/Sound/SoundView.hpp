#pragma once

#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "Korvista/Audio/AppVolumeController.hpp"

class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace korvista {

class Card;
class PageRegistry;
class SymbolView;

// One app of the Sound page: icon, name, mute button, a slider from 0 to 200 % and the percentage. The
// slider's value reaches the controller when an edit begins and when it ends.
class VolumeRow final : public QWidget {
    Q_OBJECT
public:
    VolumeRow(AppVolumeController::AudioApp app, AppVolumeController& controller, QWidget* parent = nullptr);
    void setApp(const AppVolumeController::AudioApp& app);
    // Tests drive the row as a person would.
    QSlider* sliderForTests() const { return slider_; }
    QToolButton* muteButtonForTests() const { return mute_; }
    QString percentText() const;
    std::string muteSymbol() const { return muteSymbol_; }

private:
    void showVolume(double volume);
    void showMute();
    void apply(bool endOfEdit);

    AppVolumeController::AudioApp app_;
    AppVolumeController& controller_;
    QSlider* slider_;
    QToolButton* mute_;
    QLabel* percent_;
    std::string muteSymbol_;
};

// The page "sound": the apps that play now, each with its row; the list is read when the page shows and every
// 2 s while it stays on screen.
class SoundView final : public QScrollArea {
    Q_OBJECT
public:
    explicit SoundView(AppVolumeController& controller, QWidget* parent = nullptr);
    VolumeRow* row(const std::string& appID) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void showError();
    void refreshNow();

    AppVolumeController& controller_;
    QTimer refresh_;
    QWidget* errorRow_;
    QLabel* error_;
    Card* card_;
    std::map<std::string, VolumeRow*> rows_;
};

// `volume` gives the per-app volume controller, made the first time the page is built.
void registerSoundViews(PageRegistry& pages, std::function<AppVolumeController&()> volume);

}  // namespace korvista
