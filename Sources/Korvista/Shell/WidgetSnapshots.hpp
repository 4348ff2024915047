#pragma once

#include <string>

namespace korvista {

class MonitorReader;
class WidgetPublisher;

// The snapshot run's images of the small live figures outside the windows: every tray module in every style
// (the tray widget gallery, light and dark) and the desktop widgets in every size and metric.
namespace WidgetSnapshots {

// The desktop widgets from the monitor's latest reading: each metric small, the overview medium and large,
// light then dark, a vibrant pair, the empty state and a stale overview; 22 files in `folder`.
void render(const std::string& folder, const MonitorReader& monitor, WidgetPublisher& publisher);

}  // namespace WidgetSnapshots

}  // namespace korvista
