// Cue sheets of raw CD images.
#include "formats/cd_cue_text.h"

#include <algorithm>
#include <cstdio>

#include "formats/msf.h"

namespace {

// The CD-TEXT fields as cue sheet lines: TITLE, PERFORMER and SONGWRITER as commands, the others as
// remarks (UPC/EAN and ISRC have their own commands already), in the disc's ISO 8859-1 as the
// readers of cue sheets expect it.
std::string cue_text_lines(const CdTextStrings& fields, const char* indent) {
  std::string lines;
  for (int f = 0; f < CD_TEXT_UPC_ISRC; ++f) {
    if (fields[f].empty()) continue;
    std::string value = cd_text_latin1(fields[f]);
    std::replace(value.begin(), value.end(), '"', '\'');
    lines += std::string(indent) + (f > CD_TEXT_SONGWRITER ? "REM " : "") + cd_text_field_name(f) + " \"" + value +
             "\"\n";
  }
  return lines;
}

}  // namespace

std::string cd_cue_sheet_text(const CueDiscLayout& disc) {
  const CdText& cd_text = disc.cd_text;
  std::string text = disc.catalog.empty() ? "" : "CATALOG " + disc.catalog + "\n";
  if (!disc.cd_text_file.empty()) text += "CDTEXTFILE \"" + disc.cd_text_file + "\"\n";
  text += cue_text_lines(cd_text.album, "");
  text += "FILE \"" + disc.bin_name + "\" BINARY\n";
  auto msf = [](uint32_t lba) { return Msf::from_frames(lba).text(); };  // cue sheet times count from LBA 0
  const bool sessions = !disc.tracks.empty() && disc.tracks.back().session > 1;
  uint32_t session = 0;
  for (const auto& tr : disc.tracks) {
    char line[64];
    if (sessions && tr.session != session) {  // marks each session for the readers that know the remark
      session = tr.session;
      std::snprintf(line, sizeof line, "  REM SESSION %02u\n", session);
      text += line;
    }
    static const char* const kinds[] = {"AUDIO", "MODE1/2352", "MODE2/2352"};
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", tr.number, kinds[tr.mode % 3]);
    text += line;
    if (tr.mode == 0 && (tr.control & 0xB)) {
      text += "    FLAGS";
      if (tr.control & 0x2) text += " DCP";
      if (tr.control & 0x8) text += " 4CH";
      if (tr.control & 0x1) text += " PRE";
      text += "\n";
    }
    if (tr.number >= uint32_t(cd_text.first_track) && tr.number - cd_text.first_track < cd_text.tracks.size())
      text += cue_text_lines(cd_text.tracks[tr.number - cd_text.first_track], "    ");
    if (!tr.isrc.empty()) text += "    ISRC " + tr.isrc + "\n";
    if (&tr == &disc.tracks.front() && tr.start > 0)  // the file holds the pregap from LBA 0 on
      text += "    PREGAP " + msf(MSF_LBA_OFFSET) + "\n    INDEX 00 " + msf(0) + "\n";
    else if (&tr != &disc.tracks.front() && tr.pregap && tr.start >= tr.pregap)
      text += "    INDEX 00 " + msf(tr.start - tr.pregap) + "\n";
    text += "    INDEX 01 " + msf(tr.start) + "\n";
    for (size_t k = 0; k < tr.indexes.size(); ++k) {
      std::snprintf(line, sizeof line, "    INDEX %02zu ", k + 2);
      text += line + msf(tr.indexes[k]) + "\n";
    }
  }
  return text;
}
