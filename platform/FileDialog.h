#pragma once
#include "platform/ChildProcess.h"

#include <string>

namespace r7qx {

// The desktop's file dialogs, run as a separate program (zenity or kdialog, whichever is
// installed) so that the host's UI thread never waits: start a dialog, then poll it from a
// timer until it reports a result.
class FileDialog {
public:
    enum class Result { Idle, Running, Chosen, Cancelled, Failed };

    // The dialog program that would run: empty when neither is installed.
    static std::string dialogProgram();
    static bool available() { return !dialogProgram().empty(); }

    // A save dialog starting in folder (absolute; otherwise the home folder) with the file
    // name proposed, offering files ending in "." + extension.
    bool startSave(const std::string& title, const std::string& folder, const std::string& fileName,
                   const std::string& filterDescription, const std::string& extension);
    // A folder chooser starting in folder.
    bool startFolderChooser(const std::string& title, const std::string& folder);

    // Running until the program exits; then Chosen with the absolute path it returned, or
    // Cancelled, or Failed (the program failed or answered something that is no single
    // absolute path). Idle when no dialog was started since the last result.
    Result poll(std::string& chosen);
    bool running() const { return process_.running(); }
    // Closes a running dialog without waiting for it.
    void cancel() { process_.abandon(); }

private:
    bool run(const std::vector<std::string>& zenityArgs, const std::vector<std::string>& kdialogArgs);
    ChildProcess process_;
};

// Opens an http(s) address with the desktop's handler (xdg-open), without waiting for it.
// False when the address is not http(s), holds control characters, or xdg-open is missing.
bool openWebLink(const std::string& url);

} // namespace r7qx
