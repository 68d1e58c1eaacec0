#include "zkn/module/zkn_session_data_creator.h"

ZKNSessionDataCreator::ZKNSessionDataCreator(const ZKNStringRef& type, const ZKNStringRef& instance,
                                             ZKNAllocator* allocator)
    : m_type(type.getData(), type.getLen()),
      m_instance(instance.getData(), instance.getLen()),
      m_typeRef(m_type.getData(), m_type.getLen(), nullptr, true),
      m_instanceRef(m_instance.getData(), m_instance.getLen(), nullptr, true),
      m_allocator(allocator) {}
