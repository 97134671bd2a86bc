#pragma once
#include <string>

namespace r7qx {

// Where the product keeps its files on this platform, and the small path and
// name helpers the pattern files, the preset browser and the settings share.
//
// The application-support base is $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share, whether or not it exists yet (writers make what is missing).
// Tests point it elsewhere by setting XDG_DATA_HOME.

// The application-support base folder; empty only when there is no home folder.
std::string applicationSupportBase();
// The product folder: base + "/Tarnwell/R7QX" (factory presets and the settings file);
// empty when there is no base.
std::string applicationSupportFolder();
// The default pattern file read at every engine construction:
// base + "/Tarnwell/Q44M/Patterns/Default/userdefault.zpkq"; empty when there is no base.
std::string defaultPatternFilePath();

// "~" or "~/rest" becomes the home folder (followed by rest), "~name/rest" that user's
// home folder. No shell runs and no wildcard is expanded. The result must name an
// existing path, else it is empty; a null pattern gives an empty string.
std::string expandTilde(const char* pattern);

// s followed by tail (a null tail appends nothing).
std::string appendCString(std::string s, const char* tail);
// Byte-wise and case-sensitive; an empty suffix matches.
bool endsWith(const std::string& s, const std::string& suffix);
// After the last '/', before the last '.' (a name without a dot stays whole).
std::string fileStem(const std::string& name);
// The file name without folder and extension, cut to 24 bytes; empty when the
// file name has no dot.
std::string presetNameFromPath(const std::string& path);

} // namespace r7qx
