#pragma once

namespace korvista {

class AppContext;

// The settings file's round trip for the end-to-end tests, which have no one to click the dialogs:
// KORVISTA_TEST_EXPORT_SETTINGS=<file> writes the settings file once the application has launched;
// KORVISTA_TEST_IMPORT_SETTINGS=<file> imports that file as the confirmed dialog would and restarts. The
// import's variable is cleared first, so the new image does not import again.
void runSettingsTestHooks(AppContext& context);

}  // namespace korvista
