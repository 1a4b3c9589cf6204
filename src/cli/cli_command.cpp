// The command registry of kestrila-cli, its argument parser (getopt_long in order, so global options
// may stand before or after the command) and its help texts.
#include "cli/cli_command.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/console_host.h"
#include "core/version.h"

namespace {

// Turns the command line into one run of a registered command. Commands and extra global options
// are first added to two lists held in function-local statics. cli_main then parses twice: one
// pass over the global options finds the command name, and a second pass from that name on takes
// the command's own options as well. Both passes fill the same CliArgs, which goes to the
// command's run unless help, the version or a usage error ends things first. The help texts and
// the bash completion script are built from the same two lists. Parsing keeps pointers into those
// lists, so nothing may be added to them once it starts.
constexpr int kOptionBase = 1000;  // getopt_long value of option i: kOptionBase + i
constexpr int kHelpColumn = 30;    // help texts start here; longer option names get a line of their own
constexpr int kTextWidth = 79;

// A static inside a function is constructed on first use, so a CliRegistrar that is itself a
// static object can add its command whatever order the translation units are initialised in.
std::vector<CliCommand>& registry() {
  static std::vector<CliCommand> commands;
  return commands;
}

std::vector<CliOption>& global_options() {
  static std::vector<CliOption> options = {
      {"no-prompt", nullptr, "refuse questions (such as asking for the next disc) instead of asking"},
      {"help", nullptr, "show this help; after a command, that command's help (also -h)"},
      {"version", nullptr, "show the version"},
  };
  return options;
}

// Searches the registry itself rather than the sorted copy from cli_commands, because the returned
// pointer has to outlive the call. Adding a command may move the elements and leave such a pointer
// dangling.
const CliCommand* find_command(const std::string& name) {
  for (const auto& c : registry())
    if (name == c.name) return &c;
  return nullptr;
}

// Words of text wrapped to kTextWidth, the first line after `first`, the others indented by indent.
std::string wrap(const std::string& first, const std::string& text, size_t indent) {
  std::string out = first, line_indent(indent, ' ');
  size_t column = first.size();
  // True even when first holds a label: the label is already padded to its column, so the first
  // word follows it without another space and is never pushed to the next line.
  bool line_empty = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    // Runs of spaces give empty words, which are dropped, so the output has single spaces whatever
    // the text has.
    if (word.empty()) continue;
    // The 1 is the space before the word. At column 70 a word of 8 letters ends at 79 and stays,
    // while one of 9 would reach 80 and starts a new line. A word wider than the line is not
    // split.
    if (!line_empty && column + 1 + word.size() > kTextWidth) {
      out += "\n" + line_indent;
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  return out + "\n";
}

std::string option_label(const CliOption& o) {
  std::string label = std::string("--") + o.name;
  if (!std::strcmp(o.name, "help")) label = "-h, --help";
  if (o.value) label += std::string(" ") + o.value;
  return label;
}

std::string option_lines(const std::vector<CliOption>& options) {
  std::string out;
  for (const auto& o : options) {
    std::string label = "  " + option_label(o);
    std::string help = o.help ? o.help : "";
    if (o.repeatable) help += " (repeatable)";
    // At least two blanks must separate label and help. A label of 28 characters still shares the
    // line; one of 29 is printed alone, and the emptied label then becomes 30 blanks in front of
    // the help text.
    if (label.size() + 2 > kHelpColumn) {
      out += label + "\n";
      label.clear();
    }
    label.resize(kHelpColumn, ' ');
    out += wrap(label, help, kHelpColumn);
  }
  return out;
}

std::string general_help() {
  std::string out = "Usage: kestrila-cli [OPTIONS] COMMAND [ARGUMENTS] [OPTIONS]\n\n" +
                    wrap("", "Kestrila " KESTRILA_VERSION " without a window: burns disc images, builds ISO images, "
                             "reads discs and describes images and audio files, on optical or virtual recorders.", 0) +
                    "\nCommands:\n";
  for (const auto& c : cli_commands()) {
    std::string label = std::string("  ") + c.name;
    // resize cuts as well as pads: with the two leading blanks, a command name may have at most 13
    // letters to keep a blank before its summary.
    label.resize(16, ' ');
    out += wrap(label, c.summary, 16);
  }
  out += "\nOptions for every command (before or after it):\n" + option_lines(cli_global_options());
  out += "\n" + wrap("", "'kestrila-cli help COMMAND' or 'kestrila-cli COMMAND --help' shows a command's arguments "
                        "and options. Exit status: 0 done, 1 failed, 2 cancelled, 3 unsuitable disc, 4 no space, "
                        "5 verify mismatch, 64 usage error.", 0);
  return out;
}

std::string command_help(const CliCommand& c) {
  // Dereferences arguments to see whether it is empty, so a command without arguments must carry
  // an empty string, not a null pointer.
  std::string out = std::string("Usage: kestrila-cli ") + c.name + (c.options.empty() ? "" : " [OPTIONS]") +
                    (*c.arguments ? " " : "") + c.arguments + "\n\n" + wrap("", c.summary, 0);
  if (!c.options.empty()) out += "\nOptions:\n" + option_lines(c.options);
  out += "\n" + wrap("", "The options for every command (--recorder, --virtual-recorder, --load-image, --new-disc, --no-prompt) "
                        "are listed by 'kestrila-cli --help'.", 0);
  return out;
}

// The options one getopt_long pass knows, with their table.
struct OptionSet {
  std::vector<const CliOption*> options;
  std::vector<option> table;

  // Entry i of the table returns kOptionBase + i, which leads parse_pass back to options[i].
  // Starting at 1000 keeps these values clear of the characters and the code 1 that getopt_long
  // also returns. The all-zero last entry is the end mark getopt_long needs. The table borrows the
  // name pointers, so the CliOption objects must outlive the set.
  explicit OptionSet(std::vector<const CliOption*> list) : options(std::move(list)) {
    for (size_t i = 0; i < options.size(); ++i)
      table.push_back({options[i]->name, options[i]->value ? required_argument : no_argument, nullptr,
                       kOptionBase + static_cast<int>(i)});
    table.push_back({nullptr, 0, nullptr, 0});
  }
};

// The option name a token names ("--out=x" -> "out").
std::string token_name(const char* token) {
  std::string name = token;
  if (name.compare(0, 2, "--") == 0) name.erase(0, 2);
  return name.substr(0, name.find('='));
}

// getopt_long over argv[0..argc) (argv[0] is skipped), in order. With stop_at_positional the pass
// ends at the first positional argument and returns its index; otherwise positional arguments
// (and everything after "--") go to out.positional. Returns -1 after printing a usage error.
int parse_pass(int argc, char** argv, const OptionSet& set, bool stop_at_positional, const char* command,
               CliArgs& out) {
  const std::string see = command ? std::string(" (see kestrila-cli ") + command + " --help)"
                                  : std::string(" (see kestrila-cli --help)");
  // Needed because cli_main parses two different argument arrays in one process; without it the
  // second pass would go on from the index where the first one stopped.
  optind = 0;  // full re-initialisation (glibc)
  opterr = 0;
  int index = 0;
  for (;;) {
    // In the option string, the leading '-' hands over each positional argument in place as code 1
    // instead of moving it to the end, and ':' makes a missing value return ':' rather than '?'.
    int c = getopt_long(argc, argv, "-:h", set.table.data(), &index);
    if (c == -1) break;
    if (c == 1) {
      // optind is already past the argument just returned. For "kestrila-cli --no-prompt burn" it
      // is 3 here, and the command name is at index 2.
      if (stop_at_positional) return optind - 1;
      out.positional.push_back(optarg);
      continue;
    }
    if (c == 'h') {
      out.values["help"].push_back("");
      continue;
    }
    if (c == ':') {
      cli_usage_error("option --" + token_name(argv[optind - 1]) + " needs a value" + see);
      return -1;
    }
    if (c == '?') {
      // optopt tells the three cases apart: the table value of a known long option that was given
      // an unwanted value, the character of an unknown short option, or 0 for a long name that
      // matches nothing or is ambiguous.
      if (optopt >= kOptionBase)
        cli_usage_error("option --" + token_name(argv[optind - 1]) + " takes no value" + see);
      else if (optopt)
        cli_usage_error(std::string("unknown option -") + static_cast<char>(optopt) + see);
      else
        cli_usage_error("unknown option --" + token_name(argv[optind - 1]) + see);
      return -1;
    }
    const CliOption& o = *set.options[static_cast<size_t>(c - kOptionBase)];
    // Compares pointers, not text. For "--out x" optarg is the argv element itself, and the
    // option's own token is one further back; for "--out=x" optarg points into the middle of the
    // token.
    const bool separate_value = o.value && optarg == argv[optind - 1];
    const char* token = argv[optind - (separate_value ? 2 : 1)];
    if (token_name(token) != o.name) {  // getopt_long also takes abbreviations; we do not
      cli_usage_error("unknown option --" + token_name(token) + " (did you mean --" + o.name + "?)" + see);
      return -1;
    }
    // In "--out --verify" getopt_long would take "--verify" as the value, hiding a forgotten one.
    // A value that does begin with two dashes can still be given as "--out=--x".
    if (separate_value && std::strncmp(optarg, "--", 2) == 0) {
      cli_usage_error(std::string("option --") + o.name + " needs a value" + see);
      return -1;
    }
    // The map is shared by both passes, so a global option with a value given once before and once
    // after the command counts as given twice. Flags may be repeated; each adds an empty string.
    auto& list = out.values[o.name];
    if (o.value && !o.repeatable && !list.empty()) {
      cli_usage_error(std::string("option --") + o.name + " given more than once" + see);
      return -1;
    }
    list.push_back(o.value ? optarg : "");
  }
  // Reached with arguments left only after "--", where getopt_long stops. They are taken as they
  // stand, even when they begin with a dash.
  for (int i = optind; i < argc; ++i) {
    if (stop_at_positional) return i;
    out.positional.push_back(argv[i]);
  }
  // When looking for the command, argc means there was none; the caller tests for an index below
  // argc.
  return stop_at_positional ? argc : 0;
}


// The bash action that completes the value of o (the "case" branch body, without ";;").
std::string value_completion(const CliOption& o) {
  // The first character of completion selects the kind: "=a b" offers the words a and b, "," a
  // comma-separated list of words, and "*" files matching a pattern. With none of these forms, the
  // placeholder shown in the help decides.
  const std::string& c = o.completion;
  auto rest = [&c](size_t from) { return c.substr(from); };
  if (c.rfind("=", 0) == 0) return "COMPREPLY=($(compgen -W \"" + rest(1) + "\" -- \"$cur\")); return";
  if (c.rfind(",", 0) == 0) return "_kestrila_cli_list \"" + rest(1) + "\"; return";
  if (c.rfind("*", 0) == 0) return "_filedir '" + rest(1) + "'; return";
  if (c == "<recorders>") return "_kestrila_cli_recorders; return";
  // The mark is 18 characters long and one separator follows it, so the words start at 19. The
  // separator must be there, since substr throws when it starts past the end.
  if (c.rfind("<virtual-recorder>", 0) == 0) return "_kestrila_cli_virtual \"" + rest(19) + "\"; return";
  // Needs an option that takes a value, as a null pointer cannot become a string; add_value_case
  // returns early for flags.
  std::string v = o.value;
  // A placeholder with a colon, such as TYPE:FOLDER, has a prefix before the path, so plain folder
  // completion would not fit it.
  if (v.find("FOLDER") != std::string::npos && v.find(':') == std::string::npos) return "_filedir -d; return";
  if (v.find("FILE") != std::string::npos || v.find("IMAGE") != std::string::npos) return "_filedir; return";
  return "return";
}

// Helpers of the completion script: comma lists, the recorders the command line lists, and
// TYPE[,empty]:FOLDER of a virtual recorder.
constexpr const char* kCompletionHelpers = R"(_kestrila_cli_list() {  # a comma-separated list of the words $1
  local done=""
  [[ $cur == *,* ]] && done=${cur%,*},
  COMPREPLY=($(compgen -P "$done" -W "$1" -- "${cur##*,}"))
  compopt -o nospace
}
_kestrila_cli_recorders() {  # numbers, names and devices of the recorders the command line lists
  local drives=() iscsi=() virtual=() i
  for i in /dev/sr[0-9]*; do [[ -e $i ]] && drives+=("$i"); done
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --recorder) [[ ${words[i + 1]} == iscsi://* ]] && iscsi+=("iscsi${#iscsi[@]}") ;;
      --recorder=iscsi://*) iscsi+=("iscsi${#iscsi[@]}") ;;
      --virtual-recorder | --virtual-recorder=*) virtual+=("virtual${#virtual[@]}") ;;
    esac
  done
  local names=("${drives[@]}" "${iscsi[@]}" "${virtual[@]}")
  COMPREPLY=($(compgen -W "${names[*]} $(seq -s ' ' 1 ${#names[@]}) iscsi://" -- "$cur"))
}
_kestrila_cli_virtual() {  # TYPE[,empty][,subchannel=raw|none]:FOLDER with TYPE one of the words $1
  if [[ $cur == *:* ]]; then
    COMPREPLY=($(compgen -d -S / -P "${cur%%:*}:" -- "${cur#*:}"))
  elif [[ $cur == *,* ]]; then
    local head=${cur%,*} word
    COMPREPLY=()
    for word in empty subchannel=raw subchannel=none; do
      [[ ,$head, != *,${word%%=*}* && $word == "${cur##*,}"* ]] && COMPREPLY+=("$head,$word:")
    done
  else
    COMPREPLY=($(compgen -S : -W "$1" -- "$cur"))
  fi
  compopt -o nospace
  __ltrim_colon_completions "$cur"
}
)";

// A bash completion script for the commands, options, option values and arguments of this build.
std::string bash_completion() {
  std::string globals, commands, with_values, value_cases, command_cases;
  auto add_value_case = [&](const std::string& command, const CliOption& o) {
    if (!o.value) return;
    // The bars on both sides make the search match whole names: "--out" is not taken as present
    // because "--outline" is.
    if (("|" + with_values + "|").find(std::string("|--") + o.name + "|") == std::string::npos)
      with_values += std::string(with_values.empty() ? "" : "|") + "--" + o.name;
    value_cases += "    " + command + ":--" + o.name + ") " + value_completion(o) + " ;;\n";
  };
  for (const auto& c : cli_commands()) {
    commands += std::string(commands.empty() ? "" : " ") + c.name;
    std::string words;
    for (const auto& o : c.options) {
      words += std::string(" --") + o.name;
      add_value_case(c.name, o);
    }
    // Each word was added with a space before it, and substr drops the first one. An empty string
    // has to start at 0, because starting at 1 would throw.
    command_cases += std::string("      ") + c.name + ") options=\"" + words.substr(words.empty() ? 0 : 1) +
                     "\" files=\"" + (c.files ? c.files : "") + "\" ;;\n";
  }
  for (const auto& o : cli_global_options()) {
    globals += std::string(globals.empty() ? "" : " ") + "--" + o.name;
    // The '*' matches any command and also none, as global options may stand before it. These
    // cases come after those of the commands, so a command's own entry for the same option is
    // matched first.
    add_value_case("*", o);
  }
  globals += " -h";
  // An empty pattern in a bash case is a syntax error that would break the whole script.
  if (with_values.empty()) with_values = "--";
  // The script's first loop looks for the command name and skips the word after each option that
  // takes a value, so that "--speed 8 burn" does not make 8 the command. The "-n :" keeps words
  // with colons whole, and "-s" splits "--name=value" so that $prev is the option in either
  // spelling.
  return std::string("# bash completion for kestrila-cli (made by kestrila-cli --bash-completion)\n") +
         kCompletionHelpers +
         "_kestrila_cli() {\n"
         "  local cur prev words cword split\n"
         "  _init_completion -s -n : || return\n"
         "  local globals=\"" + globals + "\"\n"
         "  local commands=\"" + commands + "\"\n"
         "  local command=\"\" options=\"\" files=\"\" i\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    case ${words[i]} in\n"
         "      " + with_values + ") ((i++)) ;;\n"
         "      --) break ;;\n"
         "      -*) ;;\n"
         "      *) command=${words[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $command:$prev in\n" + value_cases +
         "  esac\n"
         "  if [[ -z $command ]]; then\n"
         "    if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$globals\" -- \"$cur\"))\n"
         "    else COMPREPLY=($(compgen -W \"$commands help\" -- \"$cur\")); fi\n"
         "    return\n"
         "  fi\n"
         "  if [[ $command == help ]]; then COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); return; fi\n"
         "  case $command in\n" + command_cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options $globals\" -- \"$cur\"))\n"
         "  elif [[ -n $files ]]; then\n"
         "    _filedir \"$files\"\n"
         "  else\n"
         "    _filedir\n"
         "  fi\n"
         "}\n"
         "complete -F _kestrila_cli kestrila-cli\n";
}

}  // namespace

CliRegistrar::CliRegistrar(CliCommand command) { registry().push_back(std::move(command)); }

std::vector<CliCommand> cli_commands() {
  std::vector<CliCommand> sorted = registry();
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
  return sorted;
}

const std::vector<CliOption>& cli_global_options() { return global_options(); }
void cli_add_global_option(CliOption option) {
  auto& list = global_options();
  // Relies on the last two initial entries being those options. New ones line up before them in
  // the order of the calls; the insertion may move the elements, so it must come before cli_main
  // collects pointers to them.
  list.insert(list.end() - 2, option);  // --help and --version stay last
}

std::string CliArgs::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  // The last value given wins. A flag that was given yields its stored empty string, not the
  // fallback.
  return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

const std::vector<std::string>& CliArgs::all(const std::string& name) const {
  // Static so that the reference returned for an absent option stays valid after the call.
  static const std::vector<std::string> none;
  auto it = values.find(name);
  return it == values.end() ? none : it->second;
}

// Returns the exit code so that a caller can print and return in one statement. parse_pass returns
// -1 instead, since its other results are argument indexes.
int cli_usage_error(const std::string& message) {
  std::fprintf(stderr, "kestrila-cli: %s\n", message.c_str());
  return CLI_USAGE_ERROR;
}

int cli_main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--bash-completion")) {  // for the build: the installed completion
    std::fputs(bash_completion().c_str(), stdout);
    return 0;
  }
  std::vector<const CliOption*> globals;
  for (const auto& o : cli_global_options()) globals.push_back(&o);

  // Global options up to the command name.
  CliArgs args;
  int at = parse_pass(argc, argv, OptionSet(globals), true, nullptr, args);
  if (at < 0) return CLI_USAGE_ERROR;
  std::string name = at < argc ? argv[at] : "";
  if (name == "help") {  // help [COMMAND]
    // Treats "help burn" like "burn --help": the help value is set here, and the name after it
    // becomes the command.
    args.values["help"].push_back("");
    name = at + 1 < argc ? argv[at + 1] : "";
    if (at + 2 < argc) return cli_usage_error("help takes one COMMAND (see kestrila-cli --help)");
    // Moves the start of the second pass to the named command, so that "help" itself is not parsed
    // as an argument.
    at = name.empty() ? argc : at + 1;
  }
  const CliCommand* command = name.empty() ? nullptr : find_command(name);
  if (!name.empty() && !command)
    return cli_usage_error("unknown command '" + name + "' (see kestrila-cli --help)");

  // The command's own options and the global ones, anywhere after it.
  if (command) {
    std::vector<const CliOption*> all = globals;
    for (const auto& o : command->options) all.push_back(&o);
    // The array starts at the command name, which takes the place of argv[0] and is skipped.
    if (parse_pass(argc - at, argv + at, OptionSet(all), false, command->name, args) < 0) return CLI_USAGE_ERROR;
  }
  // Help and version come before the checks for a missing command and for unwanted file arguments,
  // so both work without a command or with an otherwise incomplete one.
  if (args.has("help")) {
    std::fputs(command ? command_help(*command).c_str() : general_help().c_str(), stdout);
    return 0;
  }
  if (args.has("version")) {
    std::printf("kestrila-cli %s\n%s", KESTRILA_VERSION, KESTRILA_LICENSE_NOTICE);
    return 0;
  }
  if (!command) {
    // The same text as for --help, but on stderr and with the usage error's code, since nothing
    // was asked for.
    std::fputs(general_help().c_str(), stderr);
    return CLI_USAGE_ERROR;
  }
  if (!*command->arguments && !args.positional.empty())
    return cli_usage_error(std::string(command->name) + " takes no file arguments (not " + args.positional.front() + ")");
  // What a command logs (its failures too, before or without a job) takes the form of its output.
  console_use_json(args.has("json"));
  return command->run(args);
}

