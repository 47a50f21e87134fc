#include "OSUtil.h"

std::string TOSUtil::AppDataPath(const std::string& Vendor, const std::string& Product)
{
  std::string result = GetAppDataDir();
  // Without a data folder the names alone would be a folder at the root of the file system.
  if (result.empty())
    return result;
  if (!Vendor.empty())
    result += "/" + Vendor;
  if (!Product.empty())
    result += "/" + Product;
  return result;
}

TOSUtil& OSUtil()
{
  // Freed at exit, after the main window and every other user is gone.
  static const std::unique_ptr<TOSUtil> Instance = CreatePlatformOSUtil();
  return *Instance;
}
