// Results made durable a batch at a time: written into temporary files, synced together, then
// renamed in the job's order. A result never takes its name before its batch is on the disk, and
// a batch whose sync fails changes no name at all.

#include "batch/Engine.h"
#include "batch/Plan.h"
#include "platform/Errors.h"
#include "platform/ReplaceFile.h"
#include "support/Pictures.h"
#include "support/TestSupport.h"
#include "support/WriteFaults.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

using testing_support::FileNames;
using testing_support::HiddenFiles;
using testing_support::ReadFile;
using testing_support::TempDir;
using write_faults::WriteStage;

namespace {

std::string NameOf(int i) {
    return std::string(i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg";
}

// A folder of count small pictures, each of another width.
void WritePictures(const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i)
        testing_support::WriteJpeg(dir / NameOf(i), 40 + i, 30);
}

TJob JobOf(const TempDir& dir, int32_t size) {
    TConvertSettings settings;
    settings.size = size;
    TPlan plan = PlanTree(dir.Path(), "*.jpg", false, "", settings);
    plan.job.jobs = 2;
    return std::move(plan.job);
}

// Told of each picture as the engine tells a host; Written checks that the result is under its
// name by then and nothing of it is left beside.
class BatchHost : public IJobHost {
public:
    BatchHost(const TempDir& dir, bool eachResult, bool goOn)
        : m_results(dir / "vysledek_obralec"), m_eachResult(eachResult), m_goOn(goOn) {}

    bool CancelRequested() override { return false; }
    bool CommitsEachResult() override { return m_eachResult; }
    void Written(std::size_t index, const TConvertedPicture&, uint32_t) override {
        const std::string name = NameOf(static_cast<int>(index));
        EXPECT_TRUE(testing_support::FileExists(m_results + "/" + name)) << name;
        for (const std::string& file : FileNames(m_results)) {
            std::string_view base;
            EXPECT_FALSE(TempFileOwner(file, &base) != 0 && base == name) << file;
        }
        written.insert(static_cast<int>(index));
    }
    bool Failed(std::size_t index, const std::exception& error) override {
        failed.push_back(static_cast<int>(index));
        texts.insert(error.what());
        return m_goOn;
    }

    std::set<int> written;
    std::vector<int> failed;
    std::set<std::string> texts;

private:
    std::string m_results;
    bool m_eachResult;
    bool m_goOn;
};

} // namespace

// The first batch's sync fails: none of its pictures is renamed, each fails with the write error,
// and where the host goes on, the later batches are written; where it stops, nothing else is.
TEST(ResultBatch, FailedSyncChangesNoNameOfItsBatch) {
    constexpr int kCount = 12;
    for (const bool eachResult : {false, true})
        for (const bool goOn : {true, false}) {
            SCOPED_TRACE(std::string(eachResult ? "each result" : "batches") +
                         (goOn ? ", going on" : ", stopping"));
            TempDir dir;
            WritePictures(dir, kCount);
            {
                BatchHost earlier(dir, false, true);
                ASSERT_EQ(RunJob(JobOf(dir, 20), earlier), TRunEnd::Normal);
                ASSERT_EQ(earlier.written.size(), static_cast<std::size_t>(kCount));
            }
            const std::string results = dir / "vysledek_obralec/";
            std::vector<std::vector<uint8_t>> before;
            for (int i = 0; i < kCount; ++i)
                before.push_back(ReadFile(results + NameOf(i)));

            BatchHost host(dir, eachResult, goOn);
            {
                const testing_support::ScopedWriteFault fault(
                    testing_support::FailAt(WriteStage::SyncBatch, EIO));
                const TJob job = JobOf(dir, 30);
                if (goOn)
                    EXPECT_EQ(RunJob(job, host), TRunEnd::Normal);
                else
                    EXPECT_THROW(RunJob(job, host), EWriteError);
            }
            ASSERT_FALSE(host.failed.empty());
            EXPECT_EQ(host.texts, std::set<std::string>{"Stream write error"});
            // The failures are the first batch's pictures, in order; one alone where each result
            // is its own batch, or where the host stopped at the first.
            for (std::size_t k = 0; k < host.failed.size(); ++k)
                EXPECT_EQ(host.failed[k], static_cast<int>(k));
            if (eachResult || !goOn) {
                EXPECT_EQ(host.failed.size(), 1u);
            }
            for (int i = 0; i < kCount; ++i) {
                const bool failed = i < static_cast<int>(host.failed.size());
                EXPECT_EQ(host.written.count(i), goOn && !failed ? 1u : 0u) << NameOf(i);
                EXPECT_EQ(ReadFile(results + NameOf(i)) == before[i], failed || !goOn) << NameOf(i);
            }
            EXPECT_EQ(HiddenFiles(results), std::vector<std::string>{});
        }
}

// The points of every write, in order: no rename comes before the sync of its file's batch, and a
// batch takes many results (the window's run commits each before the next picture).
TEST(ResultBatch, RenamesNeverOutrunTheSync) {
    constexpr int kCount = 40;
    for (const bool eachResult : {false, true}) {
        SCOPED_TRACE(eachResult ? "each result" : "batches");
        TempDir dir;
        WritePictures(dir, kCount);
        int staged = 0, synced = 0, renamed = 0, syncs = 0;
        {
            const testing_support::ScopedWriteFault fault([&](WriteStage stage) {
                if (stage == WriteStage::WritingTemp)
                    ++staged;
                if (stage == WriteStage::SyncBatch) {
                    synced = staged;
                    ++syncs;
                }
                if (stage == WriteStage::BeforeRename) {
                    EXPECT_LT(renamed++, synced) << "a rename before its file's sync";
                }
                return 0;
            });
            BatchHost host(dir, eachResult, false);
            ASSERT_EQ(RunJob(JobOf(dir, 20), host), TRunEnd::Normal);
            EXPECT_EQ(host.written.size(), static_cast<std::size_t>(kCount));
        }
        EXPECT_EQ(renamed, kCount);
        if (eachResult) {
            EXPECT_EQ(syncs, kCount);
        } else {
            EXPECT_LE(syncs, kCount / 2);
        }
        EXPECT_EQ(HiddenFiles(dir / "vysledek_obralec"), std::vector<std::string>{});
    }
}
