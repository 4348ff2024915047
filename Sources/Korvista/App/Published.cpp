/*
 * Gives the change signal's base class its defaulted constructor, out of line.
 */
#include "Korvista/App/Published.hpp"

namespace korvista {

PublishedSignal::PublishedSignal() = default;

}  // namespace korvista
