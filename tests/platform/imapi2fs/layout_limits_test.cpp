// Limits of the file systems met while laying an image out: ISO 9660 and Joliet path tables number
// at most 65,535 folders, so more are refused there (never a table whose parent numbers wrap),
// while a UDF-only image takes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "platform/imapi2fs/fsi_image.h"
#include "platform/imapi2fs/imapi2fs.h"

namespace {

TEST(LayoutLimits, MoreFoldersThanAPathTableNumbersNeedUdfOnly) {
  struct Case { uint32_t file_systems; uint32_t folders; HRESULT expected; } cases[] = {
      {FsiFileSystemISO9660 | FsiFileSystemJoliet | FsiFileSystemUDF, 65536, IMAPI_E_TOO_MANY_FOLDERS},
      {FsiFileSystemJoliet, 65536, IMAPI_E_TOO_MANY_FOLDERS},
      {FsiFileSystemISO9660 | FsiFileSystemJoliet, 65534, S_OK},  // with the root: 65,535
      {FsiFileSystemUDF, 70000, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_systems) + " with " + std::to_string(c.folders) + " folders");
    auto root = std::make_shared<FsiNode>();
    root->is_folder = true;
    char name[16];
    for (uint32_t i = 0; i < c.folders; ++i) {
      std::snprintf(name, sizeof name, "d%05u", i);
      ASSERT_NE(fsi_add_child(*root, name, true, 0), nullptr);
    }
    FsiSettings settings;
    settings.file_systems = c.file_systems;
    std::unique_ptr<FsiImage> image;
    EXPECT_EQ(fsi_build_image(root, settings, image), c.expected);
  }
}

}  // namespace
