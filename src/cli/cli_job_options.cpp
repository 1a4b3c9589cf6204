/*
 * Fills a JobRequest's data-disc fields, label and boot image from parsed arguments, and vets
 * source and output paths. The word tables serve twice: find_named turns an option's text into its
 * number, and completion_words feeds the same words to bash completion, so a word added to a table
 * is parsed and completed alike, while help lines and error messages list the words by hand.
 * Checks stop at the first fault and return the usage-error code, with 0 meaning that all passed.
 */
#include "cli/cli_job_options.h"

#include <iterator>

#include "core/job_context.h"
#include "platform/os/files.h"
#include "platform/os/source_tree.h"


namespace {

// One accepted word and its number. The numbers are plain int, so unsigned request fields need a
// cast after a lookup.
struct Named {
  const char* name;
  int value;
};

// Matches the whole word, case included. When nothing matches, out keeps its earlier value, so a
// default set by the caller survives.
bool find_named(const Named* table, size_t count, const std::string& text, int& out) {
  for (size_t i = 0; i < count; ++i)
    if (text == table[i].name) {
      out = table[i].value;
      return true;
    }
  return false;
}

const Named kLayouts[] = {
    {"auto", LAYOUT_AUTO}, {"data", LAYOUT_DATA}, {"dvd-video", LAYOUT_DVD_VIDEO}, {"bluray", LAYOUT_BLURAY_VIDEO}};
// The hex digits spell the revision as it is read: "2.01" becomes 0x201, not decimal 201. 0 stands
// for auto.
const Named kRevisions[] = {{"auto", 0},       {"1.02", 0x102}, {"1.50", 0x150},
                            {"2.00", 0x200},   {"2.01", 0x201}, {"2.50", 0x250}};
const Named kEmulations[] = {{"none", 0}, {"floppy-1.2", 1}, {"floppy-1.44", 2}, {"floppy-2.88", 3}, {"hard-disk", 4}};
// "rockridge" in a list asks for ISO 9660 with Rock Ridge (which ISO 9660 carries unless left out).
constexpr int kRockRidgeWord = 8;
// kRockRidgeWord is a marker, not a mask bit. It must differ from the FS_ values in this table,
// since parse_file_systems recognises it by equality.
const Named kFileSystems[] = {
    {"iso9660", FS_ISO9660}, {"rockridge", kRockRidgeWord}, {"joliet", FS_JOLIET}, {"udf", FS_UDF}};

// "auto" or a comma-separated list of iso9660, rockridge, joliet and udf; rock_ridge_named tells
// whether the list named rockridge.
bool parse_file_systems(const std::string& text, uint32_t& mask, bool& rock_ridge_named) {
  // Success with a mask of 0 means "auto"; a list that parses has at least one bit set.
  mask = 0;
  rock_ridge_named = false;
  if (text == "auto") return true;
  size_t start = 0;
  // The <= gives a trailing comma one more round: for "udf," start reaches 4, the size, the part
  // is empty, and the lookup rejects it. An empty text is refused the same way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int bit = 0;
    if (!find_named(kFileSystems, std::size(kFileSystems), part, bit)) return false;
    // Swaps the marker for the real bit before it can enter the mask: "rockridge,udf" gives
    // FS_ISO9660 | FS_UDF with rock_ridge_named set.
    if (bit == kRockRidgeWord) {
      rock_ridge_named = true;
      bit = FS_ISO9660;
    }
    mask |= static_cast<uint32_t>(bit);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return mask != 0;
}

// The names of a table, space-separated, after prefix: a completion of CliOption.
template <size_t N>
std::string completion_words(const char* prefix, const Named (&table)[N]) {
  // The first word follows the prefix without a space, so "=" with kRevisions gives "=auto 1.02
  // 1.50 ...". A prefix that already holds a word must end in a space itself, as ",auto " does.
  std::string words = prefix;
  for (size_t i = 0; i < N; ++i) words += std::string(i ? " " : "") + table[i].name;
  return words;
}

}  // namespace

const std::vector<CliOption>& cli_data_options() {
  // Built on the first call, so a static CliRegistrar in another source file can use it whatever
  // the order of static initialisation.
  static const std::vector<CliOption> options = {
      {"label", "LABEL", "the volume label (default: the layout's, KESTRILA for data)"},
      {"fs", "LIST",
       "auto, or a comma-separated list of iso9660, rockridge, joliet and udf (default auto: by the medium); "
       "ISO 9660 carries Rock Ridge unless --no-rockridge",
       false, completion_words(",auto ", kFileSystems)},
      {"no-rockridge", nullptr, "write ISO 9660 without Rock Ridge (no Linux modes, times, long names or links)"},
      {"keep-owners", nullptr,
       "Rock Ridge and UDF keep owners, groups and modes as they are (default: owned by root, readable by all)"},
      {"udf-revision", "REV", "auto, 1.02, 1.50, 2.00, 2.01 or 2.50 (default auto)", false,
       completion_words("=", kRevisions)},
      {"boot", "FILE", "make the disc bootable with this El Torito boot image"},
      {"boot-emulation", "KIND", "none, floppy-1.2, floppy-1.44, floppy-2.88 or hard-disk (default none)",
       false, completion_words("=", kEmulations)},
      {"efi", nullptr, "the boot image is for EFI rather than BIOS"},
      {"contents-at-root", nullptr, "put the contents of a single folder at the root, not the folder itself"},
      {"follow-links", nullptr, "store what symbolic links in source folders lead to, not the links"},
      {"layout", "LAYOUT", "auto, data, dvd-video or bluray (default auto: found from the folders)", false,
       completion_words("=", kLayouts)}};
  return options;
}

// Writes into request as it goes, so after a non-zero return the request is partly filled and must
// not be used. Without their options, file_systems, udf_revision, boot_image, boot_emulation and
// layout keep what the request held; the other fields are overwritten on each successful call.
int parse_data_options(const CliArgs& args, JobRequest& request) {
  DataDiscOptions& data = request.data;
  request.volume_label = args.value("label");
  bool rock_ridge_named = false;
  if (args.has("fs") && !parse_file_systems(args.value("fs"), data.file_systems, rock_ridge_named))
    return cli_usage_error("--fs takes auto or a comma-separated list of iso9660, rockridge, joliet and udf");
  data.rock_ridge = !args.has("no-rockridge");
  data.keep_owners = args.has("keep-owners");
  // Only the explicit word clashes: "--fs rockridge --no-rockridge" is refused, while "--fs
  // iso9660 --no-rockridge" passes and writes plain ISO 9660.
  if (rock_ridge_named && !data.rock_ridge) return cli_usage_error("--fs with rockridge and --no-rockridge contradict each other");
  int revision = 0;
  if (args.has("udf-revision")) {
    if (!find_named(kRevisions, std::size(kRevisions), args.value("udf-revision"), revision))
      return cli_usage_error("--udf-revision takes auto, 1.02, 1.50, 2.00, 2.01 or 2.50");
    data.udf_revision = static_cast<uint32_t>(revision);
  }
  if (args.has("boot")) {
    request.boot_image = args.value("boot");
    // has() is true for an option given with an empty value, so emptiness needs its own test and
    // message.
    if (request.boot_image.empty()) return cli_usage_error("--boot needs the boot image file");
    if (!is_regular_file(request.boot_image))  // never opened when it is a FIFO or device
      return cli_usage_error("--boot " + request.boot_image + " is not a file that can be read");
  }
  if (args.has("boot-emulation")) {
    int emulation = 0;
    if (!find_named(kEmulations, std::size(kEmulations), args.value("boot-emulation"), emulation))
      return cli_usage_error("--boot-emulation takes none, floppy-1.2, floppy-1.44, floppy-2.88 or hard-disk");
    data.boot_emulation = static_cast<uint32_t>(emulation);
  }
  // Runs after the emulation word is parsed, so an unknown KIND is reported first. Even
  // "--boot-emulation none" needs --boot.
  if ((args.has("boot-emulation") || args.has("efi")) && !args.has("boot"))
    return cli_usage_error("--boot-emulation and --efi need --boot FILE");
  data.boot_efi = args.has("efi") ? 1 : 0;
  data.contents_at_root = args.has("contents-at-root") ? 1 : 0;
  data.follow_links = args.has("follow-links");
  // find_named writes straight into data.layout, which stays as it was when the option is absent.
  if (args.has("layout") && !find_named(kLayouts, std::size(kLayouts), args.value("layout"), data.layout))
    return cli_usage_error("--layout takes auto, data, dvd-video or bluray");
  return 0;
}

// The SourceItem is discarded; only the status counts. An empty list passes, so a command that
// needs sources must check for that itself.
int cli_check_sources(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    SourceItem item;
    if (Status s = source_path_item(path, item); !s.ok()) return cli_usage_error(s.message);
  }
  return 0;
}

// An existing regular file passes: nothing here asks about overwriting it.
int cli_check_output(const char* option, const std::string& path) {
  if (path == "-")
    return cli_usage_error(std::string("--") + option + " - (standard output) is not possible: the output is written "
                           "aside and renamed into place when complete; give a file (and read it with cat)");
  if (is_directory(path)) return cli_usage_error(std::string("--") + option + " " + path + " is a folder");
  // An empty result means there is no folder part to look for, so the check is skipped.
  std::string folder = path_folder(path);
  if (!folder.empty() && !is_directory(folder))
    return cli_usage_error(std::string("--") + option + " " + path + ": the folder " + folder + " does not exist");
  return 0;
}
