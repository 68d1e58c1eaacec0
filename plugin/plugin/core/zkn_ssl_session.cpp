#include "zkn/model/zkn_ssl_session.h"

#include "pic_msgs.h"

unsigned long ZKNSSLSession::getID(ZKNBuffer*) { return DVZIC0001E; }

unsigned long ZKNSSLSession::requestClientCert() { return DVZIC0001E; }
