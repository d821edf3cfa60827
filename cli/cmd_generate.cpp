// tarnwell generate man|bash|zsh FILE: the manual page and the shell completions, written
// from the command table itself at build time, so they never drift from the commands.
// Hidden from --help: it is the build's tool, not the user's.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/CliCommand.h"

namespace {

// Turns the options and subcommands of the live CLI11 app into plain records, builds one of three
// texts from them and writes it to a file. OptionsOf and CommandsOf flatten the app, and ManPage,
// BashCompletion and ZshCompletion each return a whole string made from those records. Roff does
// the escaping for the manual page, ZshText and ZshSpec for zsh. RunGenerate picks the builder by
// KIND and opens the output only once the text is complete. The option parser fills the file-wide
// args, so they hold nothing useful before the command runs.
struct Args {
  std::string kind;
  std::string out;
};

// One option as printable text. An empty type means that no value follows, and the builders test
// it for that. The manual page prints names; comparisons, the synopsis and both completions use
// first.
struct sOption {
  std::string names;  // "--disk" or "-r, --recursive"
  std::string first;  // the long name, else the short one
  std::string type;   // "FILE", "" for a flag
  std::string help;
  bool positional = false;
  bool required = false;
};

struct sCommand {
  std::string name, help;
  std::vector<sOption> options;
};

// Flattens the options of one app or subcommand, in the order CLI11 holds them. An option added as
// "-r,--recursive" gives names "-r, --recursive" and first "--recursive"; a positional such as DEV
// has its bare name in both.
std::vector<sOption> OptionsOf(const CLI::App &app) {
  std::vector<sOption> out;
  for (const CLI::Option *o : app.get_options()) {
    // An entry with no name of any kind could be neither typed nor printed, so it is left out.
    if (o->get_lnames().empty() && o->get_snames().empty() && o->get_name().empty()) continue;
    sOption s;
    s.positional = o->nonpositional() == false;
    s.help = o->get_description();
    s.type = o->get_type_name();
    // Without a colon, find gives npos and substr keeps the whole type name.
    s.type = s.type.substr(0, s.type.find(':'));  // "K:NONNEGATIVE" names its check too
    // A flag takes no value, so a type left on it would make the manual and the completions ask
    // for one.
    if (o->get_expected_max() == 0) s.type.clear();
    s.required = o->get_required();
    if (s.positional) {
      s.names = s.first = o->get_name();
    } else {
      for (const std::string &n : o->get_snames()) s.names += (s.names.empty() ? "-" : ", -") + n;
      // Short names were joined first, so the separator depends on names being empty, while first
      // takes the first long name whatever short ones came before it.
      for (const std::string &n : o->get_lnames()) {
        s.names += (s.names.empty() ? "--" : ", --") + n;
        if (s.first.empty()) s.first = "--" + n;
      }
      // Reached with first still empty only when there is no long name; the option is then known
      // by its first short one.
      if (s.first.empty() && !o->get_snames().empty()) s.first = "-" + o->get_snames().front();
    }
    out.push_back(s);
  }
  return out;
}

// Collects the visible subcommands with their options. Each call walks the app again and returns
// copies, so the result does not follow later changes to the app.
std::vector<sCommand> CommandsOf(const CLI::App &app) {
  std::vector<sCommand> out;
  // The filter that accepts everything matters: without a filter CLI11 returns just the
  // subcommands parsed in this run, which here would be generate alone.
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
    if (sub->get_group().empty()) continue;  // hidden, as this one
    out.push_back({sub->get_name(), sub->get_description(), OptionsOf(*sub)});
  }
  return out;
}

// Escapes plain text for roff. A backslash would start an escape, so it becomes \e, and a hyphen
// becomes \- to print as the minus sign a user can copy into a shell: "--disk" turns into
// "\-\-disk". Pass plain text only, since roff markup given to it would be printed literally.
std::string Roff(const std::string &text) {
  std::string s;
  for (char c : text) {
    if (c == '\\') s += "\\e";
    else if (c == '-') s += "\\-";
    else s += c;
  }
  // A line that starts with a dot or an apostrophe is a roff request and would vanish from the
  // page; the zero-width \& in front prevents that. Just the start of the whole text is guarded,
  // so later lines inside it must not begin with either character.
  if (!s.empty() && (s[0] == '.' || s[0] == '\'')) s = "\\&" + s;
  return s;
}

// Builds the one-line usage of a command. A required positional stands bare, an optional one in
// brackets, and a value follows its option's name: image gives "image SOURCE OUT [--chunk SIZE]
// [--single-file]" and so on.
std::string Synopsis(const sCommand &c) {
  std::string s = "tarnwell [global options] " + c.name;
  for (const sOption &o : c.options) {
    if (o.first == "--help") continue;
    if (o.positional) s += o.required ? " " + o.first : " [" + o.first + "]";
    else s += " [" + o.first + (o.type.empty() ? "" : " " + o.type) + "]";
  }
  return s;
}

// The refusals a user meets most, each with what to look at and what to do. The error
// messages point here ("see the Troubleshooting section in Help").
std::string Troubleshooting() {
  struct Case {
    const char *problem;
    const char *advice;
  };
  // Both strings are plain text, as Roff escapes them on output. The headings are literals, not
  // taken from where the messages are raised, so a reworded message has to be changed here too.
  static const Case cases[] = {
      {"Unable to recover the partition because it overlaps with other partition(s)!",
       "The found partition shares sectors with a partition the table already holds, or with another found "
       "partition you chose. Run tarnwell devices DEV and compare the start and sectors of each record with the "
       "found partition (tarnwell found DEV marks overlapping ones). A record that is itself the damaged or "
       "wrongly sized one can be removed with tarnwell delete DEV --start S (after a backup) so that the found "
       "partition fits; if both hold data, recover onto a raw copy of the disk first and look at each."},
      {"The disk is in use",
       "A partition that is mounted, used as swap or held by another device (LVM, RAID, device mapper) is not "
       "written to; the message names it. Unmount it (umount), switch swap off (swapoff), or stop what holds it "
       "(vgchange -an, mdadm --stop), then run the command again. A disk file set up as a loop device "
       "counts as in use while that loop device is mounted."},
      {"Unable to write sectors to the device! (on an image)",
       "An image opened with --image is read only, and so is a disk file you have no write permission for. "
       "Make a raw copy (tarnwell image DEV copy.img --single-file, or cp --sparse=always) and recover "
       "onto the copy given with --disk; the original stays as it was and can be compared afterwards."},
      {"A damaged or foreign backup file",
       "restore names what is wrong with a backup file: not a partitioning backup, cut short, a "
       "checksum that does not match, or made on another disk (of another size, sector size or geometry). "
       "Nothing is written from such a file. Use another backup, or, for a backup of another disk, give "
       "--other-disk only when you are sure its sectors belong on this one."},
      {"No partitions found.",
       "QuickScan looks for the boot sectors of the file systems it reads. Run a SuperScan (tarnwell superscan "
       "DEV), which reads the whole disk and finds partitions from their file system structures even where the "
       "boot sector is gone. When the disk holds file systems this program does not read (ext2/3/4, XFS, "
       "btrfs, exFAT, HFS+, swap, LVM, LUKS), the message names what it saw and where; use a tool for that "
       "file system."},
      {"The partition table on the disk has changed since it was read (status 15)",
       "Another program wrote the table between reading and writing, so nothing was written. Look at the disk "
       "again (tarnwell devices, or Refresh in the window), check the plan once more and run the command "
       "again."},
  };
  std::ostringstream m;
  m << ".SH TROUBLESHOOTING\n";
  for (const Case &c : cases) m << ".TP\n.B " << Roff(c.problem) << "\n" << Roff(c.advice) << "\n";
  return m.str();
}

// Builds the page from top to bottom in one stream. Literal pieces already contain roff markup and
// go in as they are, while prose and everything read from the app passes through Roff; mixing the
// two up shows markup to the reader or loses characters.
std::string ManPage(const CLI::App &app) {
  std::ostringstream m;
  m << ".TH TARNWELL 1 \"\" \"tarnwell\" \"User Commands\"\n"
    << ".SH NAME\ntarnwell \\- find lost, deleted or damaged partitions and put them back\n"
    << ".SH SYNOPSIS\n.B tarnwell\n[\\fB\\-\\-disk\\fR \\fIFILE\\fR]... [\\fB\\-\\-json\\fR] \\fICOMMAND\\fR ...\n"
    << ".SH DESCRIPTION\n"
    << Roff("Tarnwell shows every disk, its partition tables and volumes; QuickScans a disk for partitions that "
            "are no longer in its table; lists and reads a found partition's files, deleted ones included; and "
            "writes found partitions back into the table, after a backup of the present partitioning. It "
            "writes a sector only when you asked for that write and confirmed it: on a terminal it asks, "
            "otherwise it needs --yes.")
    << "\n.PP\n"
    << Roff("Work on an image of a damaged disk first: a raw image file given with --disk is the machine's only "
            "hard disk for that run, and no block device is touched. A block device given with --disk (a loop "
            "device set up over an image, or one disk of the machine) is the only disk of the run as well; it is "
            "read at its own sector size and written only when none of it is mounted, used as swap or held.")
    << "\n.PP\n"
    << Roff("Before a write, recover saves the present partitioning to a new PARTINFOn.BKP file (unless --backup "
            "FILE or --no-backup says otherwise), and backup without FILE saves it to a new numbered file; both "
            "go to the backup folder the window uses, $XDG_STATE_HOME/tarnwell/backups (else "
            "~/.local/state/tarnwell/backups, made with mode 0700), and say where the file went. restore DEV FILE "
            "puts it back.")
    << "\n.SH GLOBAL OPTIONS\nThey may stand before or after the command.\n";
  // The global options come from the app itself, through the same flattening as those of each
  // command.
  for (const sOption &o : OptionsOf(app)) {
    m << ".TP\n.B " << Roff(o.names) << (o.type.empty() ? "" : " \\fI" + Roff(o.type) + "\\fR") << "\n"
      << Roff(o.help) << "\n";
  }
  m << ".SH COMMANDS\n"
    << Roff("DEV is a device number (128), its name (80h), its display name (\"Hard Disk 0\"), its /dev path or, "
            "with --disk, the image file's path. Numbers are in sectors.")
    << "\n";
  for (const sCommand &c : CommandsOf(app)) {
    // The synopsis stands between .nf and .fi so that roff does not refill it as running text.
    m << ".SS " << Roff(c.name) << "\n" << Roff(c.help) << "\n.PP\n.nf\n" << Roff(Synopsis(c)) << "\n.fi\n";
    for (const sOption &o : c.options) {
      // Help is left out under each command, as in Synopsis, or it would be repeated in every
      // section.
      if (o.first == "--help") continue;
      // A positional's name already serves as its placeholder, so its type is dropped: SOURCE is
      // printed alone, not followed by a type word.
      m << ".TP\n.B " << Roff(o.names) << (o.type.empty() || o.positional ? "" : " \\fI" + Roff(o.type) + "\\fR")
        << "\n" << Roff(o.help) << "\n";
    }
  }
  // These sections are written by hand, not derived from the app. A new exit status or environment
  // variable has to be added here as well.
  m << ".SH EXIT STATUS\n"
    << ".TP\n.B 0\ndone\n.TP\n.B 1\nfailed (the message says why)\n.TP\n.B 2\nusage error\n"
    << ".TP\n.B 3\ndeclined or cancelled (also a scan stopped with Ctrl\\-C)\n"
    << ".TP\n.B 4\nwritten, but the system could not re\\-read the partition table (reboot before using the disk)\n"
    << ".SH ENVIRONMENT\n.TP\n.B TARNWELL_DISKS\n"
    << Roff("Colon-separated image files, as if each were given with --disk.") << "\n"
    << ".TP\n.B XDG_STATE_HOME\n"
    << Roff("Where the backup folder (tarnwell/backups) and the kept scan results live; ~/.local/state when "
            "unset.")
    << "\n"
    << ".SH EXAMPLES\n.nf\n"
    << Roff("tarnwell --disk lost.img devices\n"
            "tarnwell --disk lost.img quickscan 128 --save lost.scn\n"
            "tarnwell --disk lost.img ls 128 --found 0 --results lost.scn -r --deleted\n"
            "tarnwell --disk lost.img recover 128 --found 0 --results lost.scn --backup before.bkp\n"
            "tarnwell --disk lost.img restore 128 before.bkp")
    << "\n.fi\n" << Troubleshooting() << ".SH SEE ALSO\n.BR tarnwell\\-gui (1),\n.BR sfdisk (8),\n.BR testdisk (8)\n";
  return m.str();
}

// Joins the names a completion offers, separated by spaces for compgen -W. Positionals are left
// out because their names are placeholders, and an option with both forms is offered in its long
// form only.
std::string Words(const std::vector<sOption> &options) {
  std::string w;
  for (const sOption &o : options)
    if (!o.positional) w += (w.empty() ? "" : " ") + o.first;
  return w;
}

// Compares the whole type name after OptionsOf has cut it at the colon. An option gets file
// completion after it only when its type is exactly one of these, as quickscan's --resume is by
// its type_name FILE.
bool TakesPath(const sOption &o) { return o.type == "FILE" || o.type == "DIR" || o.type == "FILE|BLOCKDEV"; }

// Appends the options that take a path to into, joined by bars as a shell case pattern, such as
// "--disk|--resume". Passing the previous result back in gathers the options of several commands
// into one pattern.
std::string FileOptions(const std::vector<sOption> &options, std::string into = "") {
  for (const sOption &o : options) {
    if (o.positional || !TakesPath(o)) continue;
    // Bars are put around both sides so that whole names are compared; otherwise "--save" would
    // count as present once "--save-as" was in the list.
    if (("|" + into + "|").find("|" + o.first + "|") != std::string::npos) continue;
    into += (into.empty() ? "" : "|") + o.first;
  }
  return into;
}

// Builds a bash function that decides in this order: after an option that takes a path it offers
// files; before any command word, commands and global options; after one, that command's options
// for a word starting with a dash, and files for other words.
std::string BashCompletion(const CLI::App &app) {
  const std::vector<sCommand> commands = CommandsOf(app);
  const std::vector<sOption> globals = OptionsOf(app);
  // The pattern starts with the global options and grows by each command's. Should it stay empty,
  // --disk is put in its place below, since a case arm without a pattern is a bash syntax error.
  std::string names, files = FileOptions(globals);
  for (const sCommand &c : commands) {
    names += (names.empty() ? "" : " ") + c.name;
    files = FileOptions(c.options, files);
  }
  std::ostringstream b;
  b << "# bash completion for tarnwell (generated from its command table)\n"
    << "_tarnwell() {\n"
    << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i w\n"
    << "  local commands='" << names << "'\n"
    << "  local globals='" << Words(globals) << "'\n"
    << "  case $prev in\n    " << (files.empty() ? "--disk" : files)
    << ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n  esac\n"
    << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "    for w in $commands; do [[ ${COMP_WORDS[i]} == \"$w\" ]] && cmd=$w; done\n"
    << "    [[ -n $cmd ]] && break\n  done\n"
    << "  if [[ -z $cmd ]]; then\n"
    << "    COMPREPLY=($(compgen -W \"$commands $globals\" -- \"$cur\"))\n    return\n  fi\n"
    << "  local opts=\n  case $cmd in\n";
  // One case arm for each command sets opts. The names stand inside single quotes, so none may
  // contain one.
  for (const sCommand &c : commands) b << "    " << c.name << ") opts='" << Words(c.options) << "' ;;\n";
  b << "  esac\n"
    << "  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"$opts $globals\" -- \"$cur\"));\n"
    << "  else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
    << "}\ncomplete -o filenames -F _tarnwell tarnwell\n";
  return b.str();
}

// Escapes text for a single-quoted zsh string. A quote closes the string, adds an escaped quote
// and opens it again, so "volume's" becomes "volume'\''s". Brackets and colons get a backslash
// because they delimit the parts of an _arguments or _describe entry.
std::string ZshText(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else if (c == '[' || c == ']' || c == ':') out += '\\', out += c;
    else out += c;
  }
  return out;
}

// Builds one quoted _arguments entry. A path option ends in ":FILE:_files"; another typed one,
// such as --chunk, in ":SIZE: ", where the single space as action means a value is expected but
// nothing can be offered. A flag gets no colon part, which tells zsh that no value follows.
std::string ZshSpec(const sOption &o) {
  std::string s = "'" + o.first + "[" + ZshText(o.help) + "]";
  if (TakesPath(o)) s += ":" + o.type + ":_files";
  else if (!o.type.empty()) s += ":" + ZshText(o.type) + ": ";
  return s + "'";
}

// Builds a zsh function in two stages: an outer _arguments completes global options and the
// command word, then a case on that word runs a second _arguments with the command's own options.
// The #compdef tag has to stay on the first line, where compinit looks for it.
std::string ZshCompletion(const CLI::App &app) {
  std::ostringstream z;
  z << "#compdef tarnwell\n# zsh completion for tarnwell (generated from its command table)\n"
    << "_tarnwell() {\n  local -a commands\n  commands=(\n";
  // The first unescaped colon separates the command from its description, so colons in the help
  // must go through ZshText.
  for (const sCommand &c : CommandsOf(app)) z << "    '" << c.name << ":" << ZshText(c.help) << "'\n";
  z << "  )\n  local curcontext=$curcontext state line\n  _arguments -C \\\n";
  // Every line ends in a backslash, so the call stays open until the '1:' and '*::' entries
  // written next; those must follow even when there are no options.
  for (const sOption &o : OptionsOf(app))
    if (!o.positional) z << "    " << ZshSpec(o) << " \\\n";
  z << "    '1: :->command' '*:: :->arguments'\n"
    << "  case $state in\n    command) _describe 'command' commands ;;\n    arguments)\n      case $words[1] in\n";
  // The '*::' form above narrows words to the remaining arguments, which is why words[1] is the
  // command here.
  for (const sCommand &c : CommandsOf(app)) {
    z << "        " << c.name << ") _arguments";
    for (const sOption &o : c.options)
      if (!o.positional) z << " " << ZshSpec(o);
    z << " '*:file:_files' ;;\n";
  }
  z << "      esac ;;\n  esac\n}\n_tarnwell \"$@\"\n";
  return z.str();
}

Args args;

// Takes the command table from the parent app when the command runs, not when it is registered, so
// commands registered after this one are included.
int RunGenerate(CLI::App *sub) {
  const CLI::App &app = *sub->get_parent();
  std::string text;
  if (args.kind == "man") text = ManPage(app);
  else if (args.kind == "bash") text = BashCompletion(app);
  else if (args.kind == "zsh") text = ZshCompletion(app);
  else {
    std::cerr << "tarnwell: generate takes man, bash or zsh" << std::endl;
    return kExitUsage;
  }
  // Opened after KIND has been checked, so an unknown kind leaves an existing file untouched.
  std::ofstream out(args.out, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // A failed open, write or close each leaves the stream in a failed state, so this one test after
  // close covers all three, including data that could not be flushed.
  if (!out) {
    std::cerr << "tarnwell: cannot write " << args.out << std::endl;
    return kExitFailed;
  }
  return kExitDone;
}

CliCommandRegistrar registrar(1000, [](CLI::App &app) {
  CliCommand command;
  command.sub = app.add_subcommand("generate", "Write the manual page or a shell completion");
  command.sub->group("");  // not listed in --help
  command.sub->add_option("KIND", args.kind, "man, bash or zsh")->required();
  command.sub->add_option("FILE", args.out, "Where to write it")->required();
  // The pointer is copied out because command is a local that is gone when the handler runs.
  CLI::App *sub = command.sub;
  command.run = [sub](CliGlobals &) { return RunGenerate(sub); };
  return command;
});

}  // namespace
