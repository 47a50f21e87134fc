#pragma once
// Addresses on the maker's web site that the program opens in the browser. They are set when the
// program is built (CMake cache variables CORVANE_MANUAL_URL and CORVANE_WEBSITE_URL) and empty by
// default: a command whose address is empty is hidden.

#include <QString>

// The user manual ("User Manual" in the Help menu and on the toolbar).
QString ConfiguredManualURL();
// The maker's web site (the About dialog's link).
QString ConfiguredWebSiteURL();
