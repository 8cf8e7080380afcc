#include "playlist/files/file_analysis_cache.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ondavera {
namespace {

TEST(FileAnalysisCacheTest, KeepsAResultWhileTheFileStaysAndForgetsTheOldestPastItsBound) {
    test::TTempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back((dir.Path() / ("f" + std::to_string(i))).string());
        std::ofstream(files.back()) << "x";
    }
    TFileAnalysisCache<int> cache(2);
    int runs = 0;
    auto get = [&](const std::string& file) { return cache.Get(file, file, [&] { return ++runs; }); };
    EXPECT_EQ(get(files[0]), 1);
    EXPECT_EQ(get(files[0]), 1);
    EXPECT_EQ(get(files[1]), 2);
    // A new size: analysed again.
    std::ofstream(files[1], std::ios::app) << "y";
    EXPECT_EQ(get(files[1]), 3);
    // Past the bound, the one used longest ago goes.
    EXPECT_EQ(get(files[2]), 4);
    EXPECT_EQ(get(files[1]), 3);
    EXPECT_EQ(get(files[0]), 5);
    EXPECT_EQ(cache.Analyses(), 5u);
    // A missing file is analysed every time and never kept.
    const std::string missing = (dir.Path() / "missing").string();
    EXPECT_EQ(get(missing), 6);
    EXPECT_EQ(get(missing), 7);
    EXPECT_FALSE(StampOf(missing));
    EXPECT_FALSE(StampOf(dir.Path().string()));

    // Looking without analysing: what is kept while the file stays, nothing once it changed,
    // was forgotten or is missing.
    EXPECT_EQ(cache.Find(files[0], files[0]), 5);
    EXPECT_EQ(cache.Find(files[2], files[2]), std::nullopt); // pushed out past the bound
    std::ofstream(files[0], std::ios::app) << "z";
    EXPECT_EQ(cache.Find(files[0], files[0]), std::nullopt);
    EXPECT_EQ(get(files[0]), 8);
    cache.Forget(files[0]);
    EXPECT_EQ(cache.Find(files[0], files[0]), std::nullopt);
    EXPECT_EQ(cache.Find(missing, missing), std::nullopt);
    EXPECT_EQ(cache.Analyses(), 8u);
}

TEST(FileAnalysisCacheTest, ParallelWorkRunsEveryIndexOnceOnNoMoreThreadsThanCores) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{50'000}}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        ForEachInParallel(count, [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(runs[i].load(), 1) << i;
        }
        EXPECT_LE(threads.size(), std::max<std::size_t>(1, std::min<std::size_t>(count, AnalysisWorkers())));
    }
}

} // namespace
} // namespace ondavera
