// Module libraries opened by name and their kinds made through handles,
// against real shared libraries built for the tests.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_module.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_lw_lock_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_log_capture.h"
#include "zkn_module_handle.h"
#include "zkn_module_if_handle.h"
#include "test_module_dir.h"
#include "zkn_test_root.h"

namespace fs = std::filesystem;

namespace {

using zkntest::moduleDir;

/* A virtual host "default" and the services a module handle hands on. */
class Host {
public:
    // The configuration manager is set up before the virtual host configuration, which is given a
    // pointer to it. The checks are EXPECT because gtest's fatal assertions cannot be used in a
    // constructor; a failure here is recorded and the test goes on.
    Host() {
        ZKNTraceRegistry::initialize();
        // mkstemp writes the chosen name into this buffer, so it has to be a writable array. Only
        // the name is wanted, and the descriptor is closed at once.
        char name[] = "/tmp/zkn-loader-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        m_path = name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the manager reads it on the next line.
        std::ofstream(m_path) << "[kvweb-plugins]\nvirtual-host = default\n[default]\nid = default\n";
        EXPECT_EQ(m_configMgr.initialize(m_path.c_str()), 0u);
        EXPECT_EQ(m_config.initialize(ZKNStringRef("default", -1), false, &m_configMgr, 0), 0u);
    }
    ~Host() {
        m_configMgr.shutdown();
        unlink(m_path.c_str());
    }

    // Opens a library through the handle and returns its status unchanged. The handle is given
    // addresses of this Host's members, so a test declares the Host before its handles and they
    // are destroyed first.
    uint32_t open(ZKNModuleHandle& handle, const char* library, const char* module,
                  std::initializer_list<std::string> dirs) {
        // The list keeps the order of dirs, which is the order of the search. It lives only for
        // this call, while the tests go on using the handle afterwards.
        ZKNList<ZKNLCPString> path(nullptr, true);
        for (const std::string& d : dirs) {
            // The cast selects the operator new that takes a ZKNAllocator; a bare nullptr does not
            // carry that type.
            auto* entry = new (static_cast<ZKNAllocator*>(nullptr)) ZKNLCPString();
            entry->set(d.data(), static_cast<int>(d.size()));
            path.append(entry);
        }
        return handle.initialize(ZKNLCPStringRef(library, -1), &path, nullptr, ZKNStringRef(module, -1), &m_config,
                                 &m_configMgr, nullptr, &m_locks, nullptr, &m_uris, &m_permInfo, nullptr, &m_aznSvc,
                                 nullptr, &m_flags);
    }

private:
    std::string m_path;
    // Declared before m_config, which was initialized with its address, so m_config is destroyed
    // first.
    ZKNConfigMgr m_configMgr;
    ZKNVirtualHostConfig m_config;
    ZKNLWLockMgr m_locks;
    ZKNModuleURITable m_uris{nullptr, 10, true};
    ZKNPermInfoSet m_permInfo{nullptr, true};
    ZKNAznSvcSet m_aznSvc{nullptr, true};
    // Its address goes to each handle opened through this Host, so they share one flags word, as
    // they share the tables above.
    unsigned m_flags = 0;
};

/* A scratch directory holding copies of a built module library under
 * other base names. */
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/zkn-mods-XXXXXX";
        m_dir = mkdtemp(name);
    }
    // Deleting the files does not disturb a library that is still loaded, since its mapping
    // outlives the directory entry.
    ~Scratch() { fs::remove_all(m_dir); }
    // The slash belongs to the result: callers append a file name directly, and expected library
    // names are compared as exact strings, so a missing or doubled slash would show as a mismatch.
    std::string dir() const { return m_dir + "/"; }
    static void copy(const char* built, const std::string& to) {
        // A target may lie under the installation root, whose library directory need not exist
        // yet; an existing directory is no error.
        fs::create_directories(fs::path(to).parent_path());
        // Without overwrite_existing, copy_file throws when the target exists, which can happen at
        // the fixed installation paths if an earlier run left its copy. For example,
        // "kvzkntest-full" is read from libkvzkntest-full.so in the module directory.
        fs::copy_file(moduleDir() + "/lib" + built + ".so", to, fs::copy_options::overwrite_existing);
    }

private:
    std::string m_dir;
};

/* A function of the test library a handle opened, by the path it was
 * opened under. */
void* symbolOf(const ZKNModuleHandle& handle, const char* symbol) {
    // The name is held as data and length, so it is copied into a string that dlopen can read up
    // to a terminating null.
    const std::string path(handle.libraryName().getData(), static_cast<size_t>(handle.libraryName().getLen()));
    // RTLD_NOLOAD yields a handle only for a library already in the process. The symbol therefore
    // belongs to the instance the module handle uses, with its recorded state, and nothing new is
    // loaded by asking.
    void* lib = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_NOW);
    return lib != nullptr ? dlsym(lib, symbol) : nullptr;
}

// A library without the events function gives an empty string, so a search for an event in it
// finds nothing and the caller's check fails instead of a null pointer being called.
std::string eventsOf(const ZKNModuleHandle& handle) {
    auto* events = reinterpret_cast<const char* (*)()>(symbolOf(handle, "zkntest_module_events"));
    return events != nullptr ? events() : "";
}

TEST(ModuleLibraryHandle, SearchOrderAndLibraryName) {
    Host host;
    Scratch first, second;
    const std::string installed = zkntest::installRoot() + "/opt/kvsarnik/lib/";
    // This name exists only in the second directory. With the path first, second, installed, the
    // first directory has no such file, the search moves on, and the library name must read
    // second.dir() + "libkvzkntest-where.so".
    Scratch::copy("kvzkntest-full", second.dir() + "libkvzkntest-where.so");
    Scratch::copy("kvzkntest-full", installed + "libkvzkntest-installed.so");
    Scratch::copy("kvzkntest-full", first.dir() + "libkvzkntest-where-first.so");
    struct Case {
        const char* what;
        const char* library;
        std::initializer_list<std::string> path;
        std::string opened;  // empty: not found
    } cases[] = {
        {"second directory of the path", "kvzkntest-where", {first.dir(), second.dir(), installed},
         second.dir() + "libkvzkntest-where.so"},
        {"first directory wins", "kvzkntest-where-first", {first.dir(), second.dir()},
         first.dir() + "libkvzkntest-where-first.so"},
        {"installation's library directory last", "kvzkntest-installed", {first.dir(), installed},
         installed + "libkvzkntest-installed.so"},
        {"bare name through the loader's own search", "kvzkntest-bare", {first.dir()}, "libkvzkntest-bare.so"},
        {"empty path: the bare name only", "kvzkntest-bare", {}, "libkvzkntest-bare.so"},
        {"found nowhere", "kvzkntest-nowhere", {first.dir(), installed}, ""},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        ZKNModuleHandle handle;
        const uint32_t status = host.open(handle, c.library, "m", c.path);
        if (c.opened.empty()) {
            // The returned status and the logged message are different codes: the caller gets
            // DVZIC0002E, while the reason is logged under DVZIC0397E.
            EXPECT_EQ(status, DVZIC0002E) << c.what;
            EXPECT_FALSE(handle.isInitialized()) << c.what;
            ASSERT_TRUE(log.has(DVZIC0397E)) << c.what;
            EXPECT_NE(log.textOf(DVZIC0397E).find("Could not load the module library kvzkntest-nowhere: "),
                      std::string::npos)
                << log.textOf(DVZIC0397E);
            // The loader's wording depends on the platform, so only its length is tested: more
            // than 12 characters must follow the fixed beginning.
            EXPECT_GT(log.textOf(DVZIC0397E).size(),
                      std::string("Could not load the module library kvzkntest-nowhere: ").size() + 12)
                << "the loader's own text follows";
        } else {
            EXPECT_EQ(status, 0u) << c.what;
            EXPECT_EQ(std::string(handle.libraryName().getData(), handle.libraryName().getLen()), c.opened)
                << c.what;
            ASSERT_NE(handle.module(), nullptr);
            // The module object must carry the same path as its handle, including the bare file
            // name when the loader's own search found the library.
            EXPECT_EQ(std::string(handle.module()->libraryPath().getData(), handle.module()->libraryPath().getLen()),
                      c.opened);
        }
    }
}

TEST(ModuleLibraryHandle, ModuleObjectFromTheFactoryOrPlain) {
    Host host;
    const std::string dir = moduleDir() + "/";
    {
        ZKNModuleHandle handle;
        ASSERT_EQ(host.open(handle, "kvzkntest-full", "withfactory", {dir}), 0u);
        // typeid of the dereferenced pointer gives the object's dynamic type, which differs from
        // ZKNModule only if a factory made a derived class.
        EXPECT_NE(typeid(*handle.module()), typeid(ZKNModule)) << "the library's own module class";
        EXPECT_EQ(std::string(handle.name().getData(), handle.name().getLen()), "withfactory");
        EXPECT_EQ(std::string(handle.virtualHostName().getData(), handle.virtualHostName().getLen()), "default");
        // The refused call names a library that would have produced a plain ZKNModule, so the type
        // check after it shows that the refusal left the first module in place.
        EXPECT_EQ(host.open(handle, "kvzkntest-authonly", "again", {dir}), DVZIC0015E);
        EXPECT_NE(typeid(*handle.module()), typeid(ZKNModule)) << "the first library stays in use";
        EXPECT_EQ(handle.shutdown(), 0u);
        EXPECT_EQ(handle.shutdown(), 0u) << "a second shutdown does nothing";
    }
    {
        ZKNModuleHandle handle;
        ASSERT_EQ(host.open(handle, "kvzkntest-authonly", "plain", {dir}), 0u);
        EXPECT_EQ(typeid(*handle.module()), typeid(ZKNModule)) << "no zkn_module_create: a plain module";
        // This relies on no development kit being set up in the process; with a kit, the same
        // library reports true in DevelopmentKitFactories.
        EXPECT_FALSE(handle.usesDevelopmentKit());
        ZKNAuthModuleHandle auth;
        EXPECT_EQ(auth.initialize(&handle, nullptr, 1), 0u) << "the kind comes from the library";
        // A successful initialize enters the kind in two places: the handle in the module handle's
        // table, and the kind object in the module's own interfaces.
        EXPECT_EQ(handle.getInterfaceHandles()->auth(), &auth);
        EXPECT_EQ(handle.module()->getInterfaces()->auth, auth.authModule());
    }
    {
        ZKNModuleHandle handle;
        // The module name selects the behaviour here: the same library opens normally under
        // "withfactory".
        EXPECT_EQ(host.open(handle, "kvzkntest-full", "fail-module", {dir}), 0x35f020e5u)
            << "the module's own failure goes to the caller";
    }
    {
        ZKNModuleHandle never;
        zkn_response_module_create_t f = nullptr;
        EXPECT_EQ(never.loadResponseModuleCreate(&f), DVZIC0016E);
    }
}

TEST(ModuleKindHandle, MissingAndRefusedKinds) {
    Host host;
    const std::string dir = moduleDir() + "/";
    // In each row the status returned by initialize differs from the code logged. For "mypre" the
    // library opens, the kind handle then returns DVZIC0437E, and the log holds DVZIC0438E with
    // the module's name.
    struct Case {
        const char* what;
        const char* library;
        const char* module;
        zkn_module_kind_e kind;
        uint32_t status;
        unsigned long message;
        const char* text;
    } cases[] = {
        {"no pre-authorization factory", "kvzkntest-authonly", "mypre", zkn_kind_pre_authzn, DVZIC0437E, DVZIC0438E,
         "The mypre module (defined as library "},
        {"no transaction factory", "kvzkntest-nokinds", "mytx", zkn_kind_transaction, DVZIC1060E, DVZIC1061E,
         "is configured as a transaction module for virtual host default"},
        {"kind refuses with its own code", "kvzkntest-full", "refuse-own", zkn_kind_auth, DVZIC0433E, DVZIC0434E,
         "The refuse-own module (defined as library "},
        {"kind refuses with another kind's code", "kvzkntest-full", "refuse-other", zkn_kind_auth, DVZIC0435E,
         DVZIC0397E, "The module does not provide the entry points required to act as a session module."},
        {"factory fails", "kvzkntest-failing", "broken", zkn_kind_auth, DVZIC0012E, DVZIC0397E,
         "Memory could not be allocated."},
    };
    for (const Case& c : cases) {
        auto& log = zkntest::LogCapture::get();
        ZKNModuleHandle handle;
        // Opening has to succeed even for a library that lacks the kind; the lack is reported only
        // when the kind handle is initialized.
        ASSERT_EQ(host.open(handle, c.library, c.module, {dir}), 0u) << c.what;
        uint32_t status = 0;
        // Each kind has its own handle class, and whatever is not named here is treated as
        // authentication. A row with a further kind needs a branch of its own.
        if (c.kind == zkn_kind_pre_authzn) {
            ZKNPreAuthznModuleHandle h;
            status = h.initialize(&handle, nullptr);
        } else if (c.kind == zkn_kind_transaction) {
            ZKNTransactionModuleHandle h;
            status = h.initialize(&handle, nullptr);
        } else {
            ZKNAuthModuleHandle h;
            status = h.initialize(&handle, nullptr, 1);
            // The kind handle is about to go out of scope, so an entry left by a failed initialize
            // would point at a destroyed object.
            EXPECT_EQ(handle.getInterfaceHandles()->auth(), nullptr) << "a failed kind is not entered";
        }
        EXPECT_EQ(status, c.status) << c.what;
        ASSERT_TRUE(log.has(c.message)) << c.what;
        EXPECT_NE(log.textOf(c.message).find(c.text), std::string::npos) << c.what << ": " << log.textOf(c.message);
    }
}

TEST(ModuleKindHandle, LevelsChainsAndForwarding) {
    Host host;
    const std::string dir = moduleDir() + "/";
    ZKNModuleHandle a, b, c;
    // The three handles open one path, so they share one loaded library and one event record. The
    // module names tell the events apart.
    ASSERT_EQ(host.open(a, "kvzkntest-full", "first", {dir}), 0u);
    ASSERT_EQ(host.open(b, "kvzkntest-full", "second", {dir}), 0u);
    ASSERT_EQ(host.open(c, "kvzkntest-full", "third", {dir}), 0u);
    auto* h1 = new ZKNAuthModuleHandle();
    auto* h2 = new ZKNAuthModuleHandle();
    auto* h3 = new ZKNAuthModuleHandle();
    h1->setLevel(3);
    ASSERT_EQ(h1->initialize(&a, nullptr, 1), 0u);
    EXPECT_EQ(h1->authModule()->getLevel(), 3) << "a level set before initialize reaches the kind";
    h1->setLevel(5);
    EXPECT_EQ(h1->authModule()->getLevel(), 5);
    EXPECT_EQ(h1->initialize(&a, nullptr, 1), DVZIC0015E);
    ASSERT_EQ(h2->initialize(&b, nullptr, 2), 0u);
    ASSERT_EQ(h3->initialize(&c, nullptr, 3), 0u);
    h1->setNext(h2);
    h2->setNext(h3);
    EXPECT_EQ(h2->getNext(), h3);
    // clone hands back the same object, so its result must not be deleted separately.
    EXPECT_EQ(h1->clone(), h1);
    EXPECT_EQ(h3->getAuthModuleHandleID(), 3);
    // Forwarded answers come back untouched.
    EXPECT_EQ(h1->authenticate(nullptr, nullptr, 0), 0x35f02187u);
    EXPECT_EQ(h1->generateHTTPAuthRequest(nullptr, nullptr, 0), DVZIC0001E) << "the base's answer";

    // Clearing the record first leaves only events from the shutdown below to be compared.
    auto clear = reinterpret_cast<void (*)()>(symbolOf(a, "zkntest_module_events_clear"));
    if (clear != nullptr) clear();
    // Only the head is shut down; the call runs down the chain and the modules end from the tail:
    // third, second, first.
    h1->shutdown();
    const std::string events = eventsOf(a);
    const size_t third = events.find("auth-shutdown:third");
    const size_t second = events.find("auth-shutdown:second");
    const size_t first = events.find("auth-shutdown:first");
    // Checking only the first position is enough. npos is the largest size_t, so a missing "third"
    // or "second" event makes one of the comparisons below fail.
    ASSERT_NE(first, std::string::npos) << events;
    EXPECT_LT(third, second) << events;
    EXPECT_LT(second, first) << events;
    EXPECT_EQ(h1->getAuthModuleHandleID(), 0);
    // The links made by setNext do not own their targets, so each handle is deleted here.
    delete h1;
    delete h2;
    delete h3;

    // A handle without a kind object answers instead of calling.
    auto& log = zkntest::LogCapture::get();
    ZKNSessionModuleHandle empty;
    EXPECT_EQ(empty.getSession(nullptr, nullptr), DVZIC0385E);
    EXPECT_TRUE(log.has(DVZIC0399E));
}

// The kit's file name is fixed and a library once opened stays loaded, so
// each kit shape has a test (a process) of its own.
bool kitLoaded(const std::string& kit) {
    void* loaded = dlopen(kit.c_str(), RTLD_NOLOAD | RTLD_NOW);
    return loaded != nullptr;
}

TEST(ModuleLibraryHandle, DevelopmentKitWithAMissingFactory) {
    const std::string kit = zkntest::installRoot() + "/opt/kvsarnik/lib/libkvzkn-module.so";
    if (kitLoaded(kit)) GTEST_SKIP() << "another kit is loaded in this process already";
    auto& log = zkntest::LogCapture::get();
    Scratch::copy("kvzkntest-authonly", kit);
    // The kit's state is static and shared by all handles, so it is reset before the test and
    // again after it.
    ZKNModuleHandle::resetADKModule();
    EXPECT_EQ(ZKNModuleHandle::initializeADKModule(true), DVZIC0396E) << "quietly, the others usable";
    EXPECT_FALSE(log.has(DVZIC0398E));
    // An incomplete kit still counts as initialized, so a second attempt is refused until the
    // state is reset.
    EXPECT_EQ(ZKNModuleHandle::initializeADKModule(true), DVZIC0015E);
    EXPECT_EQ(ZKNModuleHandle::shutdownADKModule(), 0u);
    ZKNModuleHandle::resetADKModule();
    // A copy left at this fixed path could be picked up as the kit by a later run.
    fs::remove(kit);
}

TEST(ModuleLibraryHandle, DevelopmentKitFactories) {
    Host host;
    const std::string dir = moduleDir() + "/";
    const std::string kit = zkntest::installRoot() + "/opt/kvsarnik/lib/libkvzkn-module.so";
    if (kitLoaded(kit)) GTEST_SKIP() << "another kit is loaded in this process already";
    Scratch::copy("kvzkntest-full", kit);
    ZKNModuleHandle::resetADKModule();
    ASSERT_EQ(ZKNModuleHandle::initializeADKModule(false), 0u);
    {
        // No zkn_module_create: the module object and the missing kinds come
        // from the kit, the library's own kinds from the library.
        ZKNModuleHandle handle;
        ASSERT_EQ(host.open(handle, "kvzkntest-authonly", "kitted", {dir}), 0u);
        EXPECT_TRUE(handle.usesDevelopmentKit());
        EXPECT_NE(typeid(*handle.module()), typeid(ZKNModule));
        zkn_session_module_create_t session = nullptr;
        // The library has no session factory, so success here can only come from the kit.
        EXPECT_EQ(handle.loadSessionModuleCreate(&session), 0u);
        void* own = symbolOf(handle, "zkn_auth_module_create");
        zkn_auth_module_create_t auth = nullptr;
        EXPECT_EQ(handle.loadAuthModuleCreate(&auth), 0u);
        // The kit is a copy of the full library and has an authentication factory too, so only
        // comparing addresses shows which one was chosen.
        EXPECT_EQ(reinterpret_cast<void*>(auth), own) << "the library's own factory first";
    }
    {
        // A library with its own zkn_module_create never gets kit factories.
        ZKNModuleHandle handle;
        ASSERT_EQ(host.open(handle, "kvzkntest-modauth", "own", {dir}), 0u);
        EXPECT_FALSE(handle.usesDevelopmentKit());
        zkn_session_module_create_t session = nullptr;
        // The kit is still loaded and has just supplied this same factory to the other library, so
        // the refusal comes from the rule and not from a missing kit.
        EXPECT_EQ(handle.loadSessionModuleCreate(&session), DVZIC0396E);
    }
    // Both handles are gone by now, closed with their blocks, before the kit they could draw on is
    // shut down.
    ZKNModuleHandle::shutdownADKModule();
    ZKNModuleHandle::resetADKModule();
    fs::remove(kit);
}

}  // namespace
