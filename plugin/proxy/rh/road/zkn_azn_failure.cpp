/*
 * Turns an authorization status into a mapped one, replaces a zero result, and releases the text
 * it holds.
 */
#include "azn.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_road_svc.h"

ZKNAznFailure::ZKNAznFailure(unsigned long aznStatus) {
    m_status = zkn_map_azn_status_bits(aznStatus, &m_major, &m_minor, &m_text);
    if (m_status == 0) m_status = DVZIC0019E;
}

ZKNAznFailure::~ZKNAznFailure() {
    if (m_text != nullptr) azn_release_string(&m_text);
}
