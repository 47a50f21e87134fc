#include "OSUtil.h"

std::string TOSUtil::AppDataPath(const std::string& Vendor, const std::string& Product)
{
  std::string result = GetAppDataDir();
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
