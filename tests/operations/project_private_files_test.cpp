// A project from someone else that names the recipient's other files as its
// sounds: a text file, a pipe nobody writes to, a device and a folder, as
// layers, pinned files, Bed layers, banned files and file references. The
// program opens and saves it without waiting, never opens the pipe, and the
// file it saves keeps every path but describes none of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document/event.h"
#include "document/text_util.h"
#include "operations/project_lifecycle.h"
#include "persistence/json_value.h"
#include "support/lifecycle_rig.h"

namespace fs = std::filesystem;

namespace {

// Tries, over and over, to open the pipe for writing without waiting: that
// fails with ENXIO for as long as no reader has it open.
class PipeWatch {
public:
    explicit PipeWatch(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { Run(); }) {
        while (tries_.load() == 0) std::this_thread::yield();
    }
    ~PipeWatch() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int opened() const { return opened_.load(); }
    int otherErrors() const { return otherErrors_.load(); }
    int tries() const { return tries_.load(); }

private:
    void Run() {
        while (!stop_.load()) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened_.fetch_add(1);
                ::close(fd);
            } else if (errno != ENXIO) {
                otherErrors_.fetch_add(1);
            }
            tries_.fetch_add(1);
        }
    }
    std::string fifo_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0}, otherErrors_{0}, tries_{0};
    std::thread thread_;
};

// A device of the test's own: the null device's numbers in the test's folder.
// Without the privilege to make one, a link to the null device stands in.
std::string OwnDevice(const std::string& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        EXPECT_EQ(::symlink("/dev/null", path.c_str()), 0);
    }
    return path;
}

// The writer's "fileRefs" array replaced by `refs` (the writer lists only ids
// this process knows; a stranger's file names its own).
std::string WithFileRefs(const std::string& text, const std::string& refs) {
    const size_t key = text.find("\"fileRefs\"");
    const size_t open = text.find('[', key);
    const size_t close = text.find(']', open);
    if (key == std::string::npos || open == std::string::npos || close == std::string::npos) return text;
    return text.substr(0, open) + "[" + refs + "]" + text.substr(close + 1);
}

}  // namespace

TEST(ProjectPrivateFiles, NamedFilesThatAreNoSoundAreNeitherReadNorDescribed) {
    LifecycleRig rig;
    const std::string text = rig.File("private/id_rsa");
    const std::string fifo = rig.File("private/fifo");
    const std::string device = rig.File("private/device");
    const std::string folder = rig.File("private/folder");
    fs::create_directories(folder);
    ASSERT_TRUE(WriteWholeFile(text, "-----BEGIN PRIVATE KEY-----\nhunter2\n"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OwnDevice(device);
    const std::vector<std::string> named{text, fifo, device, folder};

    // Each file as a layer without an id and as one with an id, as a Clip's
    // pinned file, as a Bed's layers and as a banned file.
    Project doc;
    const std::string suffix = fs::path(rig.dir.path()).filename().string().substr(0, 4);
    std::vector<std::string> ids;
    Event bed;
    bed.shape = kShapeBed;
    bed.hasPinnedFiles = true;
    for (size_t i = 0; i < named.size(); ++i) {
        Event clip;
        clip.shape = kShapeClip;
        clip.time = 1.0f + float(i);
        clip.hasPinnedFiles = true;
        CopyTextField(clip.pinnedFile, named[i].c_str());
        doc.events.push_back(clip);
        bed.pinnedFiles.push_back(named[i]);
        bed.bedLayerLoop.push_back(1);
        bed.bedLayerWeight.push_back(-1);
        doc.bannedFiles.push_back(named[i]);
        ids.push_back("5ec7e7" + std::string(6, char('0' + i)) + suffix);
        for (const std::string& id : {std::string(), ids.back()}) {
            RenderResult layer;
            layer.eventIdx = int32_t(i);
            layer.filepath = named[i];
            layer.fileId = id;
            layer.duration = 1;
            layer.sourceDuration = 1;
            doc.results.push_back(layer);
        }
    }
    doc.events.push_back(bed);
    doc.rendered = true;
    const std::string stranger = rig.File("From a stranger/From a stranger.tlproj");
    ASSERT_TRUE(WriteProjectAt(stranger, doc));
    std::string refs;
    for (size_t i = 0; i < named.size(); ++i)
        refs += std::string(i ? "," : "") + "{\"id\": \"" + ids[i] + "\", \"path\": \"" + named[i] + "\"}";
    ASSERT_TRUE(WriteWholeFile(stranger, WithFileRefs(ReadWholeFile(stranger), refs)));

    PipeWatch watch(fifo);
    ASSERT_TRUE(OpenProject(rig.ctx, stranger));
    FinishBusyTask(*rig.app);  // the voices of its layers: nothing to play
    const std::string saved = rig.File("Saved/Saved.tlproj");
    rig.app->modified = true;
    ASSERT_TRUE(SaveProject(rig.ctx, saved));
    watch.Stop();
    EXPECT_EQ(watch.opened(), 0) << "the pipe was opened for reading during " << watch.tries() << " tries";
    EXPECT_EQ(watch.otherErrors(), 0);

    const std::string savedText = ReadWholeFile(saved);
    ASSERT_FALSE(savedText.empty());
    EXPECT_EQ(savedText.find("hunter2"), std::string::npos);
    EXPECT_FALSE(fs::exists(rig.File("Saved/Audio")) && !fs::is_empty(rig.File("Saved/Audio")))
        << "nothing is copied beside the project";
    const JsonValue root = ParseJsonText(savedText.c_str());
    const JsonValue& fileRefs = JsonGetMember(root, "fileRefs");
    ASSERT_EQ(JsonArraySize(fileRefs), int(named.size()));
    for (int i = 0; i < JsonArraySize(fileRefs); ++i) {
        const JsonValue& ref = JsonGetElement(fileRefs, i);
        const std::string path = JsonGetMember(ref, "path").text;
        EXPECT_NE(std::find(named.begin(), named.end(), path), named.end()) << path;
        for (const char* key : {"hash", "size"}) {
            const std::string value = JsonGetMember(ref, key).text;
            EXPECT_TRUE(value.empty() || value.find_first_not_of('0') == std::string::npos)
                << path << " has " << key << " " << value;
        }
    }
    // Every path is kept, in every role: the two layers of each Clip, and
    // the Bed's layer for it that the open's rebuild made from its list.
    std::multiset<std::string> layers;
    for (const std::string& path : StoredLayerPaths(saved)) layers.insert(path);
    const JsonValue& events = JsonGetMember(root, "events");
    const JsonValue& banned = JsonGetMember(root, "bannedFiles");
    for (const std::string& path : named) {
        EXPECT_EQ(layers.count(path), 3u) << path;
        EXPECT_EQ(JsonArraySize(banned), int(named.size()));
        int pinned = 0, bedLayers = 0;
        for (int e = 0; e < JsonArraySize(events); ++e) {
            const JsonValue& event = JsonGetElement(events, e);
            if (JsonGetMember(event, "pinnedFile").text == path) ++pinned;
            const JsonValue& files = JsonGetMember(event, "pinnedFiles");
            for (int k = 0; k < JsonArraySize(files); ++k) bedLayers += JsonGetElement(files, k).text == path;
        }
        EXPECT_EQ(pinned, 1) << path;
        EXPECT_EQ(bedLayers, 1) << path;
    }
    for (int i = 0; i < JsonArraySize(banned); ++i) EXPECT_EQ(JsonGetElement(banned, i).text, named[size_t(i)]);
    const JsonValue& bannedIds = JsonGetMember(root, "bannedFileIds");
    for (int i = 0; i < JsonArraySize(bannedIds); ++i) EXPECT_EQ(JsonGetElement(bannedIds, i).text, "");
}
