#pragma once
// One batch run over the working folder's JPEG file list. The run asks its host for every input
// at the moment it needs it, so the window, the command line and the tests drive the same code.

#include "batch/Jpeg.h"
#include "platform/Color.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// The result folder inside the working folder.
inline constexpr const char* kResultFolder = "vysledek_obralec";

// The result folder of workingFolder (an absolute path, "/" included).
std::string ResultFolder(const std::string& workingFolder);

class IBatchHost {
public:
    virtual ~IBatchHost() = default;

    // Absolute path of the working folder; read once, at the start.
    virtual std::string WorkingFolder() = 0;
    // How the pictures are decoded (the screen's depth); read once, at the start.
    virtual TDecodeOptions DecodeOptions() { return {}; }
    // The JPEG file list: count once at the start, then the items (they may build the list).
    virtual int FileCount() = 0;
    virtual std::string FileItem(int index) = 0;

    // Read at every use: the size text (integer text rule), square option, background colour
    // (only with the square option), quality as the quality box reports it.
    virtual std::string SizeText() = 0;
    virtual bool SquareOption() = 0;
    virtual TColor BackgroundColor() = 0;
    virtual int32_t Quality() = 0;

    // The cancel request: cleared at the start, read before every picture.
    virtual bool CancelRequested() = 0;
    virtual void ClearCancelRequest() = 0;

    virtual void SetProgressMax(int max) = 0;
    virtual void SetProgressPosition(int position) = 0;

    // Lets every pending user-interface event run; once before each picture.
    virtual void ProcessPendingEvents() = 0;

    // A picture failed with error. True: the run reports it (the host's business) and goes on
    // with the next picture; false: the error leaves the run, which stops there.
    virtual bool PictureFailed(const std::string& name, const std::exception& error) {
        (void)name;
        (void)error;
        return false;
    }

    // Read once after the last picture of a normal end.
    virtual bool OpenResultOption() = 0;
    // Opens the folder (an absolute path) in the desktop's file manager.
    virtual void OpenFolder(const std::string& path) = 0;
};

enum class TRunEnd { Normal, Cancelled };

// Converts every picture of the list into "vysledek_obralec". Failures leave as exceptions;
// pictures finished before them stay written.
TRunEnd ProcessFolder(IBatchHost& host);
