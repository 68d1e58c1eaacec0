#include "zkn/model/zkn_server.h"

#include <stdio.h>

#include "pic_msgs.h"

unsigned long ZKNServer::getPortString(ZKNStringRefT<char>* port) {
    if (!m_portBuilt) {
        int number = 0;
        unsigned long st = getPort(&number);
        if (st != 0) return st;
        if (number < 1 || number > 65535) return DVZIC0053E;
        char digits[8];
        int n = snprintf(digits, sizeof digits, "%d", number);
        if (!m_port.set(digits, n)) return DVZIC0012E;
        m_portBuilt = true;
    }
    port->set(m_port.getData(), m_port.getLen());
    return 0;
}
