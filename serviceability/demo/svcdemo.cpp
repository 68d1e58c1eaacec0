// A small tour of the serviceability layer: prints the error texts of a few
// status codes, registers a component, routes NOTICE and ERROR records to a
// rotating text log and an XML log in the given directory, and writes a
// handful of records there.
//
//     svcdemo OUTPUT-DIRECTORY        (an existing, writable directory)
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/tool_options.h"
#include "pic_msgs.h"

namespace {

kv_svc_subcomp_t demo_table[] = {
    {"Main", "demo.main", 0, 0},
    {"Worker", "demo.worker", 0, 0},
    {nullptr, nullptr, 0, 0},
};

void print_error_text(unsigned long code) {
    unsigned char text[KV_MSG_ERROR_TEXT_SIZE];
    int result = 0;
    kv_error_inq_text(code, text, &result);
    printf("0x%8.8lx -> %s\n", code, reinterpret_cast<const char*>(text));
}

}  // namespace

#ifndef SVCDEMO_VERSION
#define SVCDEMO_VERSION "0.0.0"
#endif

const char* const kUsage =
    "usage: svcdemo OUTPUT-DIRECTORY\n"
    "       svcdemo --help | --version\n"
    "Prints the texts of a few status codes and writes routed records (a rotating\n"
    "text log, an XML log and a debug log) into OUTPUT-DIRECTORY, which must exist.\n";

int failure(const std::string& message) {
    fprintf(stderr, "svcdemo: %s\n", message.c_str());
    return 2;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

int main(int argc, char** argv) {
    const int done = kvtool::helpAndVersion(argc, argv, "svcdemo", SVCDEMO_VERSION, kUsage);
    if (done >= 0) return done;
    if (argc - optind != 1) return failure("needs one OUTPUT-DIRECTORY (see svcdemo --help)");
    std::string dir = argv[optind];
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0) return failure(dir + ": " + strerror(errno));
    if (!S_ISDIR(info.st_mode)) return failure(dir + ": not a directory");
    if (access(dir.c_str(), W_OK) != 0) return failure(dir + ": " + strerror(errno));

    printf("Error texts:\n");
    print_error_text(DVZIC0001E);  // in the plug-in's compiled-in table
    print_error_text(0x35f02ffe);  // a "pic" code that no table holds
    print_error_text(0);           // success

    unsigned long status = 0;
    kv_svc_set_progname("svcdemo", &status);
    kv_svc_handle_t demo = kv_svc_register(demo_table, "dmo", &status);
    if (demo == nullptr) {
        print_error_text(status);
        return 1;
    }

    // Five records per text file, three generations: the thirteen records
    // below leave svcdemo.log, svcdemo.log.1 and svcdemo.log.2.
    std::string text_log = dir + "/svcdemo.log";
    std::string xml_log = dir + "/svcdemo.xml";
    for (const char* severity : {"NOTICE", "ERROR"}) {
        std::string routing_text = std::string(severity) + ":FILE.3.5:" + text_log + ":0644;XMLFILE:" +
                           xml_log + ":0644";
        kv_svc_routing(routing_text.c_str(), &status);
        if (status != 0) {
            print_error_text(status);
            return 1;
        }
    }
    kv_svc_debug_routing(("dmo:Worker.4:FILE:" + dir + "/svcdemo-debug.log").c_str(), &status);

    for (int i = 1; i <= 12; ++i) {
        KV_SVC_MSG(demo, 0, svc_c_sev_notice, DVZIC0056E, "demo step", i);
        KV_SVC_DEBUG(demo, 1, 3, "worker finished step %d", i);
    }
    KV_SVC_MSG(demo, 1, svc_c_sev_error, DVZIC0001E);

    kv_svc__fini();
    // The routes report nothing when a file cannot be written: look.
    for (const std::string& path : {text_log, xml_log, dir + "/svcdemo-debug.log"})
        if (!exists(path)) return failure("no records reached " + path);
    printf("\nRecords written to:\n  %s (and .1, .2)\n  %s\n  %s/svcdemo-debug.log\n",
           text_log.c_str(), xml_log.c_str(), dir.c_str());
    return 0;
}
