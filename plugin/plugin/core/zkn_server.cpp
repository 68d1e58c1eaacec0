#include "zkn/model/zkn_server.h"

#include <stdio.h>

#include "pic_msgs.h"

unsigned long ZKNServer::getPortString(ZKNStringRefT<char>* port) {
    if (!m_portBuilt) {
        int number = 0;
        unsigned long st = getPort(&number);
        if (st != 0) return st;
        if (number < 1 || number > 65535) return DVZIC0053E;
        // Every request's full URL asks for it: digits written by hand, not
        // through printf's format machinery.
        char digits[8];
        int n = 0;
        for (int rest = number; rest > 0; rest /= 10) digits[n++] = static_cast<char>('0' + rest % 10);
        for (int i = 0, j = n - 1; i < j; ++i, --j) {
            const char swapped = digits[i];
            digits[i] = digits[j];
            digits[j] = swapped;
        }
        if (!m_port.set(digits, n)) return DVZIC0012E;
        m_portBuilt = true;
    }
    port->set(m_port.getData(), m_port.getLen());
    return 0;
}
