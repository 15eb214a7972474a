/*
 * Turns the tessavid-cli command line into a TArguments record through a table of options, each
 * row holding a short letter, a long name, whether a value follows, and a setter that checks the
 * value and stores it. ParseArguments walks the arguments from left to right. For each one it
 * finds the row, takes the value from the same argument or the next one, and calls the setter; the
 * first error ends the parse. Only after every argument is read does CheckCombination refuse the
 * combinations that cannot work. The value checks, ResolveProfile and the help and version texts
 * are used by the rest of the program once parsing is done.
 */
#include "cli/Arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#ifndef TESSAVID_VERSION
// Builds that pass no version print "tessavid-cli 0".
#define TESSAVID_VERSION "0"
#endif

namespace cli {

namespace {

// True only for a non-empty run of ASCII digits, with no sign, space or point, so the callers can
// hand the text to stoll or stoi without them throwing on junk.
bool AllDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Each byte is cast to unsigned char before std::tolower, so bytes above 127 are not passed as
// negative values.
bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// A decimal number without sign or exponent ("25", "23.976").
std::optional<double> ParseDecimal(const std::string& S) {
  // The filter leaves only digits and at most one point, and "." alone is refused before
  // from_chars is asked.
  if (S.empty() || S.find_first_not_of("0123456789.") != std::string::npos || std::count(S.begin(), S.end(), '.') > 1 ||
      S == ".")
    return std::nullopt;
  double v = 0;
  // from_chars must consume every character; a range error from a too-long number also ends in
  // nullopt.
  const auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != S.data() + S.size()) return std::nullopt;
  return v;
}

// ---- the option table ----

// Sets a value into the arguments; the text of a bad value's error, or empty.
using TSetter = std::string (*)(TArguments&, const std::string&);

// One row of the option table. ParseArguments finds a row by Short or Long and calls Set with the
// value, or with an empty string when TakesValue is false.
struct TOptionSpec {
  char Short;  // 0: long form only
  const char* Long;
  bool TakesValue;
  TSetter Set;
};

// For example, BadValue("abc", "WxH") gives "bad value 'abc': expected WxH", which ParseArguments
// then prefixes with the option as typed.
std::string BadValue(const std::string& Value, const char* Expected) {
  return "bad value '" + Value + "': expected " + Expected;
}

// 2147483 times 1000 is 2147483000, just under the int maximum of 2147483647, so a kbit/s value
// multiplied by 1000 still fits an int.
constexpr int MaxKbps = 2147483;  // kbit/s that still fit the records' bit/s
// The upper end of -j; the -j error text and the help both spell it as 64, so a change belongs in
// all three.
constexpr int MaxJobs = 64;

// FindShort and FindLong return the first matching row, so no two rows may share a letter or a
// name. Plain values overwrite, so the last of a repeated option wins; -O and -I append instead.
// --help, --version, --list-profiles and --probe all set Action, and the last one given decides.
const TOptionSpec Options[] = {
    {'h', "help", false, [](TArguments& A, const std::string&) { A.Action = TAction::Help; return std::string(); }},
    {0, "version", false, [](TArguments& A, const std::string&) { A.Action = TAction::Version; return std::string(); }},
    {0, "list-profiles", false,
     [](TArguments& A, const std::string&) { A.Action = TAction::ListProfiles; return std::string(); }},
    {'p', "profile", true,
     [](TArguments& A, const std::string& V) {
       // An empty value comes from "--profile=" or from an empty next argument.
       if (V.empty()) return BadValue(V, "a profile number or title (see --list-profiles)");
       A.Profile = V;
       return std::string();
     }},
    {0, "size", true,
     [](TArguments& A, const std::string& V) {
       if (!IsFrameSize(V)) return BadValue(V, "WIDTHxHEIGHT, such as 640x480");
       A.FrameSize = V;
       return std::string();
     }},
    {0, "video-bitrate", true,
     [](TArguments& A, const std::string& V) {
       // ParseCount refuses 0 and anything above the cap, so the field is unset exactly when the
       // value is bad, and the error is returned.
       A.VideoBitrate = ParseCount(V, MaxKbps);
       return A.VideoBitrate ? std::string() : BadValue(V, "kbit/s, a whole number above 0");
     }},
    {0, "quality", true,
     [](TArguments& A, const std::string& V) {
       // 0 is a quality too (lossless for some encoders)
       const std::optional<int> q = V == "0" ? std::optional<int>(0) : ParseCount(V, MaxQuality);
       // The cap is MaxQuality; whether the number suits the profile's encoder is not checked
       // here.
       if (!q) return BadValue(V, "a constant quality, a whole number from 0 (see the profile's range)");
       A.Quality = q;
       return std::string();
     }},
    {0, "frame-rate", true,
     [](TArguments& A, const std::string& V) {
       if (!IsFrameRate(V)) return BadValue(V, "frames per second, such as 25, 23.976 or 30000/1001");
       A.FrameRate = V;
       return std::string();
     }},
    {0, "audio-bitrate", true,
     [](TArguments& A, const std::string& V) {
       A.AudioBitrate = ParseCount(V, MaxKbps);
       return A.AudioBitrate ? std::string() : BadValue(V, "kbit/s, a whole number above 0");
     }},
    {0, "sample-rate", true,
     [](TArguments& A, const std::string& V) {
       // Sample rates are accepted from 1 up to 1000000 Hz.
       A.SampleRate = ParseCount(V, 1000000);
       return A.SampleRate ? std::string() : BadValue(V, "Hz, a whole number above 0, such as 44100");
     }},
    {0, "channels", true,
     [](TArguments& A, const std::string& V) {
       // Only the exact texts "1" and "2" pass, so V[0] is a digit and the subtraction below gives
       // 1 or 2.
       if (V != "1" && V != "2") return BadValue(V, "1 (mono) or 2 (stereo)");
       A.Channels = V[0] - '0';
       return std::string();
     }},
    {0, "output-folder", true,
     [](TArguments& A, const std::string& V) {
       if (V.empty()) return BadValue(V, "a folder");
       A.OutputFolder = V;
       return std::string();
     }},
    {0, "overwrite", false, [](TArguments& A, const std::string&) { A.Overwrite = true; return std::string(); }},
    {'o', "output", true,
     [](TArguments& A, const std::string& V) {
       if (V.empty()) return BadValue(V, "a file name");
       A.Output = V;
       return std::string();
     }},
    {'O', "option", true,
     [](TArguments& A, const std::string& V) {
       // Each -O is kept as one "NAME=VALUE" string, in the order given.
       if (!IsEngineOption(V)) return BadValue(V, "NAME=VALUE on one line");
       A.OutputOptions.push_back(V);
       return std::string();
     }},
    {'I', "input-option", true,
     [](TArguments& A, const std::string& V) {
       if (!IsEngineOption(V)) return BadValue(V, "NAME=VALUE on one line");
       A.InputOptions.push_back(V);
       return std::string();
     }},
    {0, "raw", false, [](TArguments& A, const std::string&) { A.Raw = true; return std::string(); }},
    {0, "skip-existing", false,
     [](TArguments& A, const std::string&) { A.SkipExisting = true; return std::string(); }},
    {0, "shard", true,
     [](TArguments& A, const std::string& V) {
       // K/N with N up to 100000 and K below N; an unset result means a bad value.
       A.Shard = ParseShard(V);
       return A.Shard ? std::string() : BadValue(V, "K/N, shard K (0 to N-1) of N");
     }},
    {'r', "recursive", false, [](TArguments& A, const std::string&) { A.Recursive = true; return std::string(); }},
    {'j', "jobs", true,
     [](TArguments& A, const std::string& V) {
       // 0 is refused by ParseCount, so the range is 1 to MaxJobs.
       const std::optional<int> jobs = ParseCount(V, MaxJobs);
       if (!jobs) return BadValue(V, "a number of conversions from 1 to 64");
       A.Jobs = *jobs;
       return std::string();
     }},
    {0, "log-level", true,
     [](TArguments& A, const std::string& V) {
       // Stores the ordinal 0 to 4; EffectiveLogLevel prefers it over -q.
       A.LogLevel = ParseLogLevel(V);
       return A.LogLevel ? std::string() : BadValue(V, "quiet, error, info, debug or all");
     }},
    {'q', "quiet", false, [](TArguments& A, const std::string&) { A.Quiet = true; return std::string(); }},
    {0, "probe", true,
     [](TArguments& A, const std::string& V) {
       if (V.empty()) return BadValue(V, "a file name");
       // The file is kept apart from Inputs, which CheckCombination requires to be empty for a
       // probe.
       A.Action = TAction::Probe;
       A.ProbeFile = V;
       return std::string();
     }},
    {0, "json", false, [](TArguments& A, const std::string&) { A.Json = true; return std::string(); }},
};

// A linear search; rows with Short 0 are the long-only options and cannot match the letter of a
// short argument.
const TOptionSpec* FindShort(char C) {
  for (const TOptionSpec& spec : Options)
    if (spec.Short == C) return &spec;
  return nullptr;
}

// Name is the text after "--" and before any "="; the match is case-sensitive.
const TOptionSpec* FindLong(const std::string& Name) {
  for (const TOptionSpec& spec : Options)
    if (Name == spec.Long) return &spec;
  return nullptr;
}

// The long form is used in errors whatever form was typed, so "-hx" reports "option '--help' takes
// no value".
std::string Spelling(const TOptionSpec& Spec) { return std::string("--") + Spec.Long; }

// The combinations that cannot work, once every argument is read.
std::string CheckCombination(const TArguments& A) {
  // Help and Version accept anything else, inputs included. ListProfiles and Probe refuse inputs
  // but ignore the other options.
  switch (A.Action) {
    case TAction::Help:
    case TAction::Version:
      return {};
    case TAction::ListProfiles:
      return A.Inputs.empty() ? std::string() : "--list-profiles takes no input files";
    case TAction::Probe:
      return A.Inputs.empty() ? std::string() : "--probe describes one file and takes no input files";
    case TAction::Convert:
      break;
  }
  // From here the action is Convert: it needs inputs, and -o fits a single input only and excludes
  // --output-folder.
  if (A.Inputs.empty()) return "no input files";
  if (A.Output && A.Inputs.size() > 1) return "-o names the output of one input only; use --output-folder for several";
  if (A.Output && A.OutputFolder) return "-o and --output-folder cannot be used together";
  // --raw skips the profile, so -p and the adjustable values are refused. It also requires -o,
  // because nothing else names the container.
  if (A.Raw) {
    if (A.Profile) return "--raw uses no profile: -p cannot be used with it";
    if (A.AdjustsProfile())
      return "--raw uses no profile: give its values as engine options (-O s=WxH, -O ab=128000 ...)";
    if (!A.Output) return "--raw needs -o FILE: its extension chooses the container";
  }
  return {};
}

}  // namespace

// Digits only and at most 10 of them, so stoll cannot overflow. Leading zeros pass ("007" gives
// 7), while 0 and anything above Max give nothing.
std::optional<int> ParseCount(const std::string& Text, int Max) {
  if (!AllDigits(Text) || Text.size() > 10) return std::nullopt;
  const long long v = std::stoll(Text);
  if (v < 1 || v > Max) return std::nullopt;
  return int(v);
}

bool IsFrameSize(const std::string& Text) {
  // The first x or X splits the text: "640x480" gives 640 and 480, while "640x480x2" fails because
  // "480x2" is not all digits.
  const size_t x = Text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseCount(Text.substr(0, x), 16384) && ParseCount(Text.substr(x + 1), 16384);
}

bool IsFrameRate(const std::string& Text) {
  const size_t slash = Text.find('/');
  if (slash != std::string::npos) {
    // Both parts must be 1 to 1000000 and their quotient at most 1000. "30000/1001" is about 29.97
    // and passes; "0/1" fails because ParseCount refuses 0.
    const std::optional<int> num = ParseCount(Text.substr(0, slash), 1000000);
    const std::optional<int> den = ParseCount(Text.substr(slash + 1), 1000000);
    return num && den && double(*num) / *den <= 1000.0;
  }
  // Otherwise a plain decimal above 0 and at most 1000: "1000" passes, while "0" and "1000.5" are
  // refused.
  const std::optional<double> rate = ParseDecimal(Text);
  return rate && *rate > 0 && *rate <= 1000.0;
}

// Needs a non-empty NAME before the first '='; the value may be empty, as in "name=".
bool IsEngineOption(const std::string& Text) {
  const size_t equals = Text.find('=');
  // A line break would smuggle in a second option.
  return equals != std::string::npos && equals > 0 && Text.find_first_of("\r\n") == std::string::npos;
}

// The index into names is the ordinal of LogQuiet through LogAll; the match is case-sensitive.
std::optional<int> ParseLogLevel(const std::string& Text) {
  static const char* const names[] = {"quiet", "error", "info", "debug", "all"};
  for (int i = 0; i < 5; ++i)
    if (Text == names[i]) return i;
  return std::nullopt;
}

// Stops at the first error and leaves Args filled up to that point; the combinations are checked
// only once every argument has been read.
TParseResult ParseArguments(const std::vector<std::string>& Argv) {
  TParseResult result;
  TArguments& args = result.Args;
  bool optionsEnded = false;
  for (size_t i = 0; i < Argv.size(); ++i) {
    const std::string& arg = Argv[i];
    // Any argument shorter than 2 characters or not starting with '-' is an input, and so is
    // everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      args.Inputs.push_back(arg);  // "-" alone is a name too
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const TOptionSpec* spec = nullptr;
    std::string spelling = arg;
    std::optional<std::string> value;
    // Long form: "--name=value" splits at the first '=', so "--option=a=b" has the value "a=b".
    // Without '=', the value comes from the next argument.
    if (arg[1] == '-') {
      const size_t equals = arg.find('=');
      spelling = arg.substr(0, equals);
      spec = FindLong(spelling.substr(2));
      if (equals != std::string::npos) value = arg.substr(equals + 1);
    } else {
      // Short form: one letter, with the rest of the argument as its value. Letters cannot be
      // bundled, so "-rq" is -r with the value "q" and fails as taking no value.
      spelling = arg.substr(0, 2);
      spec = FindShort(arg[1]);
      if (arg.size() > 2) value = arg.substr(2);  // "-j2", "-Oname=value"
    }
    if (!spec) {
      // The error shows the option as typed, such as "--foo" without its "=value".
      result.Error = "unknown option '" + spelling + "'";
      return result;
    }
    if (!spec->TakesValue && value) {
      result.Error = "option '" + Spelling(*spec) + "' takes no value";
      return result;
    }
    // A missing value is taken from the next argument whatever it looks like, so "-o -x" names the
    // output "-x"; only reaching the end of Argv fails.
    if (spec->TakesValue && !value) {
      if (i + 1 == Argv.size()) {
        result.Error = "option '" + spelling + "' needs a value";
        return result;
      }
      value = Argv[++i];
    }
    // Flags get an empty value. A setter's error is prefixed with the spelling typed, as in "-j:
    // bad value '0': expected ...".
    if (std::string error = spec->Set(args, value.value_or("")); !error.empty()) {
      result.Error = spelling + ": " + error;
      return result;
    }
  }
  // Error stays empty when the combination is fine, which Ok() reads as success.
  result.Error = CheckCombination(args);
  return result;
}

// With no -p, Selected must be a valid index into Titles; an empty Titles gets a message of its
// own.
int ResolveProfile(const std::vector<std::string>& Titles, int Selected, const std::optional<std::string>& Choice,
                   std::string& Error) {
  if (!Choice) {
    if (Selected >= 0 && size_t(Selected) < Titles.size()) return Selected;
    Error = Titles.empty() ? "the settings file holds no output profiles"
                           : "the settings file selects no profile; choose one with -p (see --list-profiles)";
    return -1;
  }
  // An all-digit choice is only ever an index, never a title. More than 9 digits skips stoi and
  // ends as an unknown profile.
  if (AllDigits(*Choice)) {
    const std::optional<int> index = Choice->size() <= 9 ? std::optional<int>(std::stoi(*Choice)) : std::nullopt;
    if (index && size_t(*index) < Titles.size()) return *index;
  } else {
    // Titles are compared ignoring ASCII letter case; the first match wins when two titles differ
    // only in case.
    for (size_t i = 0; i < Titles.size(); ++i)
      if (SameText(Titles[i], *Choice)) return int(i);
  }
  Error = "unknown profile '" + *Choice + "' (see --list-profiles)";
  return -1;
}

// Ends with a newline so the caller can write it as it stands.
std::string VersionText() {
  return std::string(ProgramName) + " " + TESSAVID_VERSION + "\n";
}

// The usage text printed for -h. It describes every row of Options, so a new option needs its
// entry here too.
std::string HelpText() {
  return R"help(Usage: tessavid-cli [options] INPUT...
       tessavid-cli --probe FILE [--json]
       tessavid-cli --list-profiles

Converts each INPUT with an output profile, one conversion task per input, in the
order given. The profiles are those of Tessavid.ini beside the program.

Profile:
  -p, --profile N|TITLE    the profile by number or by title (ignoring letter case);
                           default: the profile the settings file selects
      --list-profiles      list the profiles by number; * marks the default
  The profile's adjustable values (a profile with fixed values refuses the first
  five):
      --size WxH           frame size, such as 640x480
      --frame-rate R       frames per second, such as 25, 23.976 or 30000/1001
      --audio-bitrate KBPS
                           audio bit rate in kbit/s
      --sample-rate HZ     audio sample rate, such as 44100
      --channels 1|2       mono or stereo
      --video-bitrate KBPS
                           video bit rate in kbit/s
      --quality N          constant quality of a constant-quality profile, on its
                           encoder's scale (lower is better: x264/x265 0-51,
                           VP9/AV1 0-63), in place of the video bit rate

Output:
      --output-folder DIR  write the outputs into DIR (default: beside each source)
  -o, --output FILE        the output file of a single input; an existing FILE is
                           replaced only with --overwrite
      --overwrite          replace existing outputs; without it a new output is
                           named NAME_(new).EXT, or NAME_(new_1).EXT and so on when
                           that exists

Engine options:
  -O, --option NAME=VALUE        an engine option for the output (repeatable); a
                                 value the profile sets itself wins over it
  -I, --input-option NAME=VALUE  an engine option for the input (repeatable)
      --raw                      no profile at all: the output's container follows
                                 from -o (needed) and only -O options apply, e.g.
                                 --raw -O target=pal-dvd -o out.mpg

Batches:
  -r, --recursive          an INPUT that is a folder gives the media files under it,
                           searched through, in name order (by the extensions the
                           media libraries know); --output-folder then mirrors its
                           sub-folders
      --skip-existing      skip an input whose output exists under the first name
                           the profile's rule gives it whatever is on disk
                           (NAME_(new).EXT; a NAME.part file does not count): the
                           same command run again after a stop converts only what
                           is missing
      --shard K/N          convert only shard K (0 to N-1) of N: the inputs whose
                           path relative to the batch root (the folder that holds all
                           inputs) hashes to K, so N processes or machines given the
                           same command split the batch without talking

Running:
  -j, --jobs N             run N conversions at once (1 to 64; default 1)
      --log-level LEVEL    quiet, error, info, debug or all (default error); log
                           lines go to standard error, "[K/N] " marks the input
  -q, --quiet              no progress lines and no log lines; errors still show

Probe:
      --probe FILE         describe FILE as "key: value" lines: format, duration
                           in seconds, size in bytes, bit rate, then a block per
                           stream (kind, codec, size and frame rate, or sample
                           rate and channels)
      --json               the same as one JSON object; with a conversion, the
                           run as JSON lines on standard output (see README)

  -h, --help               this text
      --version            the program's version

Progress shows, per task, the per cent done, the output time, the output size, the
speed and the time left: one live line per running task on a terminal, one plain
line per update otherwise. A task that finishes prints
  [K/N] INPUT: done -> OUTPUT (SIZE in TIME)
and one that fails or cannot be added prints, on standard error,
  tessavid-cli: INPUT: REASON

An INPUT that names an existing file is read as that file whatever its name looks
like; directories, pipes and devices are refused. An INPUT that is no file on disk
is handed to the media library as it stands (a URL); its output then needs -o or
--output-folder. After --, every argument is an INPUT, even one that begins with -.

Ctrl-C, SIGTERM or SIGHUP stops the conversions cleanly: what each converted is
closed playable and kept as OUTPUT.tessavid.part, never under the output's name; a
second signal ends the program at once.

Exit status: 0 every task finished; 1 a task failed or could not be added; 2 bad
arguments; 128 + the signal when stopped (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).
)help";
}

}  // namespace cli
