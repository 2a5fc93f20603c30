#pragma once
// The window's batch run over the working folder's JPEG file list. The run asks its host for
// every input at the moment it needs it, so the window and the tests drive the same code: a job
// planned from the list (PlanFolder) and run by the engine (RunJob), with the window's own rules
// for the settings of each picture, its cancel and its re-check of each picture's file.

#include "batch/Engine.h"
#include "batch/Picture.h"
#include "platform/Color.h"

#include <cstdint>
#include <exception>
#include <string>

class IBatchHost {
public:
    virtual ~IBatchHost() = default;

    // Absolute path of the working folder; read once, at the start (the window makes it the
    // current directory here, as its list's names are relative to it).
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

    // Returns once wait.Done(). The run waits here, on its own thread, while a picture is
    // converted or written by another thread; a window keeps repainting and answering the
    // window manager meanwhile, but lets no user input run (it waits for ProcessPendingEvents).
    virtual void AwaitConversion(IConversionWait& wait) {
        while (!wait.Done())
            wait.Block();
    }
    // Threads that convert pictures (TJob::jobs); read once, at the start.
    virtual int Jobs() { return 0; }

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

// Converts every picture of the list into "vysledek_obralec". Failures leave as exceptions;
// pictures finished before them stay written. While one picture is converted and written, other
// threads convert the next ones with the settings of that moment; at its turn a picture's result
// is taken only where its settings and its file are still those it was converted from, and is
// otherwise converted anew. So everything the host sees is what a run converting one picture at
// a time on the host's thread shows: the same readings, writes, progress and failures, each at
// the same point between the host's event passes.
TRunEnd ProcessFolder(IBatchHost& host);
