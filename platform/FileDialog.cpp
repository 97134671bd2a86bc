/*
 * Picks a desktop dialog program, starts it through a ChildProcess with an argument vector for
 * zenity or for kdialog, and turns its exit code and standard output into a Result. startSave and
 * startFolderChooser build both argument sets, and run picks one by the path of the chosen
 * program. poll is meant to be called repeatedly until it leaves Running; once it has read a
 * result it clears it, so the next call reports Idle. openWebLink starts xdg-open and detaches it
 * instead of waiting.
 */
#include "platform/FileDialog.h"

#include <cstdlib>
#include <cstring>

namespace r7qx {

namespace {

bool isKdeSession()
{
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // A substring match, so a colon-separated list such as "ubuntu:KDE" also counts as a KDE
    // session.
    return desktop && std::strstr(desktop, "KDE") != nullptr;
}

// A start folder the dialog programs cannot mistake for an option.
std::string startFolder(const std::string& folder)
{
    if (!folder.empty() && folder[0] == '/')
        return folder;
    // A relative or unset HOME is ignored too, leaving "/", so the result always begins with '/'.
    const char* home = std::getenv("HOME");
    return (home && home[0] == '/') ? std::string(home) : std::string("/");
}

std::string joined(const std::string& folder, const std::string& name)
{
    // folder is never empty here because startFolder always returns a string that starts with '/'.
    // With an empty name it only adds a trailing slash, e.g. "/home/u" becomes "/home/u/".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool hasControlCharacters(const std::string& s)
{
    // Bytes from 128 upwards (UTF-8 names) pass; only bytes below 32 and DEL count.
    for (unsigned char c : s)
        if (c < 32 || c == 127)
            return true;
    return false;
}

} // namespace

std::string FileDialog::dialogProgram()
{
    const std::string zenity = findProgram("zenity");
    const std::string kdialog = findProgram("kdialog");
    // kdialog wins only when zenity is missing or the session is KDE; otherwise zenity, which may
    // be empty.
    if (!kdialog.empty() && (zenity.empty() || isKdeSession()))
        return kdialog;
    return zenity;
}

bool FileDialog::run(const std::vector<std::string>& zenityArgs, const std::vector<std::string>& kdialogArgs)
{
    if (process_.running())
        return false;
    const std::string program = dialogProgram();
    if (program.empty())
        return false;
    // Which argument set fits is decided by the last path component alone, e.g.
    // "/usr/bin/kdialog".
    const bool kdialog = program.size() >= 8 && program.compare(program.size() - 8, 8, "/kdialog") == 0;
    return process_.start(program, kdialog ? kdialogArgs : zenityArgs);
}

bool FileDialog::startSave(const std::string& title, const std::string& folder, const std::string& fileName,
                           const std::string& filterDescription, const std::string& extension)
{
    const std::string start = joined(startFolder(folder), fileName);
    // The two programs take the filter in opposite order: zenity "Text | *.txt", kdialog
    // "*.txt|Text".
    return run({"--file-selection", "--save", "--confirm-overwrite", "--title=" + title, "--filename=" + start,
                "--file-filter=" + filterDescription + " | *." + extension},
               {"--title", title, "--getsavefilename", start, "*." + extension + "|" + filterDescription});
}

bool FileDialog::startFolderChooser(const std::string& title, const std::string& folder)
{
    const std::string start = startFolder(folder);
    return run({"--file-selection", "--directory", "--title=" + title, "--filename=" + joined(start, "")},
               {"--title", title, "--getexistingdirectory", start});
}

FileDialog::Result FileDialog::poll(std::string& chosen)
{
    switch (process_.poll()) {
    case ChildProcess::State::Idle:
        return Result::Idle;
    case ChildProcess::State::Running:
        return Result::Running;
    case ChildProcess::State::Exited:
        break;
    }
    const int code = process_.exitCode();
    std::string answer = process_.output();
    // Forget this result: the next poll reports Idle.
    process_.clearResult();
    // Exit code 1 means cancel for both programs; any other non-zero code, including -1 for a
    // signal, is Failed.
    if (code == 1)
        return Result::Cancelled;
    if (code != 0)
        return Result::Failed;
    // Only trailing line ends go, e.g. "/home/u/a.txt\n" becomes "/home/u/a.txt"; an inner newline
    // stays and is refused below as a control character.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    if (answer.empty())
        return Result::Cancelled;
    if (answer[0] != '/' || hasControlCharacters(answer) || answer.size() >= ChildProcess::kMaxOutput)
        return Result::Failed;
    chosen = answer;
    return Result::Chosen;
}

bool openWebLink(const std::string& url)
{
    // On a string shorter than the prefix, compare sees the whole string and returns non-zero, so
    // "http:" is refused.
    const bool web = url.compare(0, 8, "https://") == 0 || url.compare(0, 7, "http://") == 0;
    if (!web || hasControlCharacters(url) || url.find(' ') != std::string::npos)
        return false;
    const std::string program = findProgram("xdg-open");
    ChildProcess opener;
    if (program.empty() || !opener.start(program, {url}))
        return false;
    // Detaching lets opener go out of scope while xdg-open keeps running; the child is reaped
    // after it ends.
    opener.detach();
    return true;
}

} // namespace r7qx
