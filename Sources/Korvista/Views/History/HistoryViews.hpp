#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Korvista/Models/Components/ViewColors.hpp"

class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace korvista {

class BackgroundQueue;
class Defaults;
class MonitorReader;
class SamplingControl;
class PageRegistry;
class PageRequest;
class PipelineServices;

// Registers the pages that look back and the alert pages: "history", "sessions", "weekly", "alerts" and
// "automations".
void registerHistoryViews(PageRegistry& pages, PipelineServices& pipeline, MonitorReader& monitor,
                          SamplingControl& sampling, Defaults& defaults, PageRequest& pageRequest,
                          BackgroundQueue& background);

// Marks the checked button of a row of checkable buttons (a segmented choice) in the accent colour.
void styleSegments(QWidget* row);

// The scrolling column of one of these pages, with the page's title at its top.
QVBoxLayout* titledPage(QScrollArea* page, const std::string& title);

// An app of the history: its desktop entry's icon, or the terminal symbol for a command without one.
QWidget* historyAppIcon(const std::string& id, const std::optional<std::string>& desktopEntry, int size,
                        QWidget* parent);

// A figure tile: a caption over a large figure on a faint rounded fill; more lines go to its layout.
QFrame* figureTile(const std::string& caption, NamedColor captionColor, const std::string& figure,
                   QWidget* parent);

}  // namespace korvista
