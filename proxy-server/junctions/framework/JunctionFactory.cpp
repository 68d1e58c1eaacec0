// Building junctions from definition records through the server's compound
// factory, which asks the factories of the kinds in registration order.
#include <mutex>

#include "junctions/Junction.h"
#include "junctions/jct_status.h"

JunctionFactory* JunctionFactory::factory_ = nullptr;

unsigned long JunctionFactory::buildJunction(const tarv_jct_s_t* record, Junction** junction) {
    *junction = nullptr;
    Junction* made = factory_ != nullptr ? factory_->newJunction(record->jct_point, record->type)
                                         : nullptr;
    if (made == nullptr) return QNFWA1200E;
    unsigned long st = made->buildFrom(record);
    if (st == 0) st = made->postBuildFrom();
    if (st != 0) {
        delete made;
        return st;
    }
    *junction = made;
    return 0;
}

CompoundJunctionFactory::~CompoundJunctionFactory() {
    for (JunctionFactory* factory : factories_) delete factory;
}

void CompoundJunctionFactory::addFactory(JunctionFactory* factory) {
    std::unique_lock<std::shared_mutex> hold(lock_);
    factories_.push_back(factory);
}

bool CompoundJunctionFactory::handlesJunctionType(uint32_t type) const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    for (JunctionFactory* factory : factories_)
        if (factory->handlesJunctionType(type)) return true;
    return false;
}

Junction* CompoundJunctionFactory::newJunction(const char* point, uint32_t type) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    for (JunctionFactory* factory : factories_)
        if (factory->handlesJunctionType(type)) return factory->newJunction(point, type);
    return nullptr;
}
