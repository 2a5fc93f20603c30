#pragma once
// A run over a folder's pictures with fixed settings, converted by several threads at once and
// written in the list's order: the files written are always a prefix of the list, and a run
// that stops at a failure writes exactly what a one-at-a-time run writes, byte for byte.

#include "batch/Convert.h"
#include "batch/ProcessFolder.h"
#include "platform/Color.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// The run's inputs and outputs: absolute paths.
struct TOrderedRun {
    std::string folder;
    std::vector<std::string> names;
    std::string resultFolder;
    TConvertSettings settings;
    TDecodeOptions decoding;
    // Pictures converted at once, and at most held in memory; at least 1.
    int jobs = 1;
    // Bytes the pictures being decoded may hold together (their libjpeg buffers, known from the
    // header): a picture that does not fit waits for others to finish, and one that needs more
    // than the whole budget is decoded alone. The peak is then at most the budget or one
    // picture's need, whichever is larger.
    uint64_t memoryLimit = UINT64_MAX;
};

// Told of the run's progress on the calling thread; only CancelRequested is also asked by the
// converting threads.
class IOrderedRunHost {
public:
    virtual ~IOrderedRunHost() = default;

    // Read before each picture starts and while waiting for one, from any thread, with the
    // run's lock held (it must not block). Once true, no new picture starts, and those already
    // started are finished and written in order before the run ends as cancelled.
    virtual bool CancelRequested() = 0;
    // Before waiting for the picture at index (written, so far: index pictures).
    virtual void Waiting(int index) = 0;
    // The picture at index is written; its decoder's warning, if any.
    virtual void Written(int index, const std::optional<TJpegWarning>& warning) = 0;
    // Just before Written: the picture's EXIF orientation, and what of its profile and
    // metadata could not be carried over (TConvertedPicture::notes).
    virtual void Noted(int /*index*/, int /*orientation*/,
                       const std::vector<std::string>& /*notes*/) {}
    // The picture at index failed. True: it is skipped and the run goes on; false: the error
    // leaves the run, after the pictures still in progress finished (none of them is written).
    virtual bool Failed(int index, const std::exception& error) = 0;
    // Called on the calling thread between two writes: before waiting for each picture, and
    // every few milliseconds while it waits (then with the run's lock held). The place where
    // the process may end at once, as no result is being written there.
    virtual void Idle() {}
};

// Converts every picture in order into results, the run's result folder as PrepareResultFolder
// opened it. Errors other than a picture's leave as exceptions.
TRunEnd RunOrdered(const TOrderedRun& run, const TFolder& results, IOrderedRunHost& host);

// The result folder made ready and opened (OpenResultFolder), and the temporary files that dead
// writers left there of results under these names removed.
TFolder PrepareResultFolder(const std::string& resultFolder, const std::vector<std::string>& names);
