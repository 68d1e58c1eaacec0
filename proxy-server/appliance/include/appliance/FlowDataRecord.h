// The totals of one interval that the flow data hands to the statistics
// adapter: requests per junction and user-agent class, and response times
// per junction.
#ifndef APPLIANCE_FLOWDATARECORD_H
#define APPLIANCE_FLOWDATARECORD_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarnel/qpxstats.h"

class FlowDataRecord {
public:
    FlowDataRecord(std::string junction, std::string userAgent)
        : junction(std::move(junction)), userAgent(std::move(userAgent)) {}
    // The adapter's view (valid while the record lives).
    qpx_flow_record_t view() const { return {junction.c_str(), userAgent.c_str(), count, isNew}; }

    std::string junction;
    std::string userAgent;
    uint64_t count = 0;
    uint8_t isNew = 1;
};

class FlowDataRspTimeRecord {
public:
    static constexpr double kRun = 1000000.0;

    explicit FlowDataRspTimeRecord(std::string junction) : junction(std::move(junction)) {}
    // One response time; each run of 1,000,000 responses leaves its average.
    void add(double milliseconds) {
        count += 1;
        total += milliseconds;
        if (count >= kRun) {
            averages.push_back(total / kRun);
            count = 0;
            total = 0;
        }
    }
    qpx_rsptime_record_t view() const {
        return {count, total, junction.c_str(), averages.empty() ? nullptr : averages.data(), averages.size()};
    }

    double count = 0;
    double total = 0;
    std::string junction;
    std::vector<double> averages;
};

#endif
