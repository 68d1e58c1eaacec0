#include "zkn/msg/zkn_urc_version_question.h"

#include <string.h>

#include "pic_msgs.h"

void ZKNURCVersionQuestion::setVersion(const ZKNEpochVersion* version) {
    version->get(m_bytes);
    m_version.set(m_bytes, 20);
}

void ZKNURCVersionQuestion::getVersion(ZKNEpochVersion& version) const { version.set(m_version.get().getData()); }

unsigned long ZKNURCVersionQuestion::unmarshal(ZKNSharedMemIterator& reader, void*) {
    if (unsigned long st = readValue(reader, &m_version)) return st;
    // An epoch version is 20 bytes; anything else cannot be compared.
    if (m_version.get().getLen() != 20) return DVZIC0517E;
    memcpy(m_bytes, m_version.get().getData(), 20);
    m_version.set(m_bytes, 20);
    return 0;
}

unsigned long ZKNURCVersionQuestion::marshal(ZKNSharedMemAllocator& writer) { return writeValue(writer, m_version); }
