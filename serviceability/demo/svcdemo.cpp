// A small tour of the serviceability layer: prints the error texts of a few
// status codes, registers a component, routes NOTICE and ERROR records to a
// rotating text log and an XML log in the given directory, and writes a
// handful of records there.
//
//     svcdemo OUTPUT-DIRECTORY
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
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

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT-DIRECTORY\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);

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

    printf("\nRecords written to:\n  %s (and .1, .2)\n  %s\n  %s/svcdemo-debug.log\n",
           text_log.c_str(), xml_log.c_str(), dir.c_str());
    kv_svc__fini();
    return 0;
}
