// Archives written by other packers (Info-ZIP zip at several levels and
// stored, Python's zipfile) read byte for byte as unzip reads them, and
// reads through the access-point index give the same bytes as reads from
// the start of the stream.
#include <random>

#include "data/archive_local.h"
#include "data_test_support.h"

using namespace datatest;

namespace {

// Packs one small source tree with zip, with Python's zipfile and with pak_build, then compares
// what the mounted archive gives with what unzip extracts, for whole files and for random ranges.
// The last test needs no outside tool: it reads one archive both with its access points and with
// them removed. Shell commands use relative names, so they have to run in the scratch directory.
// Tests whose tools are not installed are skipped.
class PeerArchiveTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // check_against_unzip expects exactly the six files written here, so its count has to
        // change with this list. mixed.bin puts noise between two stretches of text, so one stream
        // holds parts that shrink well and a part that hardly does.
        write_file(path("src/scr/script.sqp"), text_bytes(300000, 21));
        write_file(path("src/noise.bin"), noise_bytes(50000, 22));
        write_file(path("src/empty.txt"), {});
        write_file(path("src/small.ini"), bytes_of("[SCENE]\r\nfog = 1, 2\r\n"));
        write_file(path("src/Deep/Nested/File.TXT"), text_bytes(70000, 23));
        write_file(path("src/mixed.bin"), [] {
            Bytes b = text_bytes(40000, 24);
            append(b, noise_bytes(40000, 25));
            append(b, text_bytes(40000, 26));
            return b;
        }());
    }

    // The names of the files in the archive, as unzip lists them.
    std::vector<std::string> listed_files(const std::string& archive) {
        const std::string listing = (dir_ / "listing.txt").string();
        EXPECT_EQ(run("unzip -Z1 " + archive + " > " + listing), 0);
        std::vector<std::string> names;
        std::string text(reinterpret_cast<const char*>(read_file(listing).data()), read_file(listing).size());
        std::size_t at = 0;
        // A last line without a newline makes find return npos: substr then takes all that is
        // left, and at jumps to the end of the text, which stops the loop.
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            std::string name = text.substr(at, end - at);
            // A trailing slash marks a directory entry, which zip -r writes unless given -D. Those
            // have no contents to compare.
            if (!name.empty() && name.back() != '/') names.push_back(name);
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return names;
    }

    Bytes unzip_p(const std::string& archive, const std::string& name) {
        const std::string out = (dir_ / "unzipped.bin").string();
        // The quotes keep the shell from splitting or expanding the name; a name with a single
        // quote in it would break the command.
        EXPECT_EQ(run("unzip -p " + archive + " '" + name + "' > " + out), 0);
        return read_file(out);
    }

    // Every file of the archive loads as unzip gives it, and random ranges
    // of it read the same.
    void check_against_unzip(const std::string& archive_name) {
        Archive* archive = archive_mount(archive_name, 0);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive_error(), 0);
        const std::vector<std::string> names = listed_files(archive_name);
        ASSERT_EQ(names.size(), 6u);
        // The fixed seed and plain % give the same ranges on every run, so a failure can be
        // repeated.
        std::mt19937 gen(99);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const Bytes expected = unzip_p(archive_name, name);
            EXPECT_EQ(load(name), expected);
            EXPECT_EQ(archive_error(), 0);
            const ArchiveEntry* entry = archive_find_entry(*archive, name);
            ASSERT_NE(entry, nullptr);
            // The emptiness test also guards the % below, which would divide by zero for
            // empty.txt.
            for (int i = 0; i < 20 && !expected.empty(); ++i) {
                const uint64_t p = gen() % expected.size();
                const uint64_t n = 1 + gen() % 5000;
                Bytes got(n);
                got.resize(archive_entry_read(*archive, *entry, p, n, got.data()));
                // A range may run past the end and is then cut: p = 49990 and n = 100 in noise.bin
                // must give 10 bytes.
                const uint64_t end = std::min<uint64_t>(p + n, expected.size());
                EXPECT_EQ(got, Bytes(expected.begin() + static_cast<std::ptrdiff_t>(p),
                                     expected.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        }
    }
};

TEST_F(PeerArchiveTest, InfoZipArchivesAtSeveralLevels) {
    if (!have_tool("zip") || !have_tool("unzip")) GTEST_SKIP() << "zip and unzip are not installed";
    const char* variants[] = {"-0", "-1", "-6", "-9", "-9 -D"};
    int i = 0;
    for (const char* flags : variants) {
        SCOPED_TRACE(flags);
        const std::string name = "infozip" + std::to_string(i++) + ".zip";
        ASSERT_EQ(run("cd src && zip -q -r -X " + std::string(flags) + " ../" + name + " ."), 0);
        check_against_unzip(name);
        // load() is told no archive, and each variant holds the same names. With an earlier one
        // still mounted, the bytes compared could come from the wrong archive.
        archive_unmount_all();
    }
}

TEST_F(PeerArchiveTest, PythonZipfileArchives) {
    if (!have_tool("python3") || !have_tool("unzip")) GTEST_SKIP() << "python3 and unzip are not installed";
    const char* variants[] = {
        "zipfile.ZIP_DEFLATED, compresslevel=1",
        "zipfile.ZIP_DEFLATED, compresslevel=9",
        "zipfile.ZIP_STORED",
    };
    int i = 0;
    for (const char* how : variants) {
        SCOPED_TRACE(how);
        const std::string name = "python" + std::to_string(i++) + ".zip";
        const std::string script =
            "import os, zipfile\n"
            "with zipfile.ZipFile('" + name + "', 'w', " + how + ") as z:\n"
            "    for root, dirs, files in sorted(os.walk('src')):\n"
            "        for f in sorted(files):\n"
            "            p = os.path.join(root, f)\n"
            "            z.write(p, os.path.relpath(p, 'src'))\n";
        // The script lies beside src, not in it, so it does not end up in the archive.
        write_file(path("make.py"), bytes_of(script));
        ASSERT_EQ(run("python3 make.py"), 0);
        check_against_unzip(name);
        archive_unmount_all();
    }
}

TEST_F(PeerArchiveTest, OwnArchivesPassUnzipTest) {
    if (!have_tool("unzip")) GTEST_SKIP() << "unzip is not installed";
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build("own.dat", "src", PakOptions{.every_kib = 16}, image, error)) << error;
    EXPECT_EQ(run("unzip -tq own.dat > /dev/null"), 0);
    check_against_unzip("own.dat");
}

TEST_F(PeerArchiveTest, ReadsWithAndWithoutTheIndexAgree) {
    std::vector<PakFile> files = {{"big.txt", text_bytes(1200000, 31)},
                                  {"mixed.bin", read_file(path("src/mixed.bin"))}};
    PakImage image;
    std::string error;
    ASSERT_TRUE(pak_build_image(files, PakOptions{.every_kib = 16}, image, error)) << error;
    write_file(path("indexed.dat"), image.bytes);
    Archive* archive = archive_mount("indexed.dat", 0);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive_error(), 0);
    std::mt19937 gen(5);
    for (const PakFile& file : files) {
        SCOPED_TRACE(file.name);
        const ArchiveEntry* indexed = archive_find_entry(*archive, file.name);
        ASSERT_NE(indexed, nullptr);
        EXPECT_EQ(indexed->method, archive_method_deflate);
        // The - 1 allows for sizes that are an exact multiple, where no point falls on the end:
        // 32768 bytes have one point, not two. big.txt must have at least 1200000 / 16384 - 1 =
        // 72.
        EXPECT_GE(indexed->access_points.size(), file.data.size() / 16384 - 1);
        // The copy differs from the original only in having no points, so its reads must decode
        // from the start of the stream. Any difference in the bytes then comes from the points.
        ArchiveEntry plain = *indexed;
        plain.access_points.clear();
        for (int i = 0; i < 200; ++i) {
            // p may equal the size and n may be 0, so empty reads are covered too. The longest
            // ranges span more than four 16 KiB steps.
            const uint64_t p = gen() % (file.data.size() + 1);
            const uint64_t n = gen() % 70000;
            const uint64_t end = std::min<uint64_t>(p + n, file.data.size());
            const Bytes expected(file.data.begin() + static_cast<std::ptrdiff_t>(p),
                                 file.data.begin() + static_cast<std::ptrdiff_t>(end));
            Bytes with(n), without(n);
            with.resize(archive_entry_read(*archive, *indexed, p, n, with.data()));
            EXPECT_EQ(archive_error(), 0);
            without.resize(archive_entry_read(*archive, plain, p, n, without.data()));
            EXPECT_EQ(archive_error(), 0);
            ASSERT_EQ(with, expected) << "p=" << p << " n=" << n;
            ASSERT_EQ(without, expected) << "p=" << p << " n=" << n;
        }
    }
}

}  // namespace
