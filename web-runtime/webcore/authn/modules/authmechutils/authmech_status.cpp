// Registry adapter statuses in the framework's numbering.
#include "webcore/authmech.h"

// Translates a registry status into the framework's status with a fixed many-to-one table. 0 stays
// 0, and any status not listed becomes 0x13212064, so a nonzero input never comes back as 0.
extern "C" unsigned long authmech_convert_olq_status(unsigned long registry_status) {
    switch (registry_status) {
        case 0: return 0;
        // These four inputs cannot be told apart afterwards, so a caller that needs the difference
        // must keep the registry status.
        case 48: case 49: case 50: case 234: return 0x132120c8;
        case 81: return 0x13212077;
        case 86: case 120: case 209: case 211: return 0x132120c9;
        case 88: return 0x13212070;
        case 90: case 99: return 0x1321206f;
        case 92: case 224: return 0x13212076;
        case 178: case 210: case 214: return 0x132120ca;
        case 222: return 0x132120cd;
        case 223: return 0x132120cc;
        case 225: return 0x1321212d;
        case 228: return 0x1321212e;
        case 229: return 0x13212130;
        case 230: return 0x13212131;
        case 231: return 0x1321212f;
        case 232: return 0x13212132;
        case 239: return 0x13212135;
        default: return 0x13212064;
    }
}
