/*
 * Returns the build-time manual and web site addresses, each empty unless the build defines its
 * macro.
 */
#include "GUI.WebAddresses.h"

#ifndef CORVANE_MANUAL_URL
#define CORVANE_MANUAL_URL ""
#endif
#ifndef CORVANE_WEBSITE_URL
#define CORVANE_WEBSITE_URL ""
#endif

QString ConfiguredManualURL()
{
  return QStringLiteral(CORVANE_MANUAL_URL);
}

QString ConfiguredWebSiteURL()
{
  return QStringLiteral(CORVANE_WEBSITE_URL);
}
