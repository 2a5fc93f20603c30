#pragma once
// A run over a folder's pictures with fixed settings, converted by several threads at once and
// written in the list's order: the files written are always a prefix of the list, and a run
// that stops at a failure writes exactly what a one-at-a-time run writes, byte for byte.

#include "batch/Convert.h"
#include "batch/ProcessFolder.h"
#include "platform/Color.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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

// One picture of a run over pictures of several folders.
struct TRunPicture {
    // Absolute path.
    std::string source;
    // The result's file name in its result folder.
    std::string name;
    // Which of the run's result folders the result goes to.
    std::size_t folder = 0;
    // Set for a picture refused before the run (one outside the folder its result is mirrored
    // from): it fails with this error, unread, in its turn.
    std::exception_ptr refusal;
};

// A run over listed pictures: RunOrdered's run with each picture's own source and result folder.
struct TPictureRun {
    std::vector<TRunPicture> pictures;
    TConvertSettings settings;
    TDecodeOptions decoding;
    int jobs = 1;
    uint64_t memoryLimit = UINT64_MAX;
};

// The result folder of a picture's folder index, asked for on the calling thread just before
// the picture is written; what it throws is that picture's failure.
using TResultFolderSource = std::function<const TFolder&(std::size_t folder)>;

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
    // The picture at index failed. True: it is skipped and the run goes on; false: the error
    // leaves the run, after the pictures still in progress finished (none of them is written).
    virtual bool Failed(int index, const std::exception& error) = 0;
    // Called on the calling thread between two writes: before waiting for each picture, and
    // every few milliseconds while it waits (then with the run's lock held). The place where
    // the process may end at once, as no result is being written there.
    virtual void Idle() {}
    // Before Written: the picture as written, and the milliseconds its conversion took.
    virtual void Committed(int index, const TConvertedPicture& picture, uint32_t milliseconds) {
        (void)index;
        (void)picture;
        (void)milliseconds;
    }
};

// Converts every picture in order into results, the run's result folder as PrepareResultFolder
// opened it. Errors other than a picture's leave as exceptions.
TRunEnd RunOrdered(const TOrderedRun& run, const TFolder& results, IOrderedRunHost& host);

// RunOrdered over listed pictures, each written into the folder that results gives for it.
TRunEnd RunPictures(const TPictureRun& run, const TResultFolderSource& results,
                    IOrderedRunHost& host);

// The result folder made ready and opened (OpenResultFolder), and the temporary files that dead
// writers left there of results under these names removed.
TFolder PrepareResultFolder(const std::string& resultFolder, const std::vector<std::string>& names);
