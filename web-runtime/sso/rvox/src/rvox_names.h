// The constant names of the token client: configuration keys, the cluster
// stanza, the issuer, and the element, attribute and namespace names of the
// request document. Set once per process (dvw_rvoxsso_init_statics).
#ifndef RVOX_RVOX_NAMES_H
#define RVOX_RVOX_NAMES_H

#include "DVWXMLString.h"

struct RvoxNames {
    // Configuration.
    DVWXMLString clusterNameKey{"rvox-cluster-name"};
    DVWXMLString tokenTypeKey{"token-type"};
    DVWXMLString appliesToKey{"applies-to"};
    DVWXMLString renewalWindowKey{"renewal-window"};
    DVWXMLString serviceNameKey{"service-name"};
    DVWXMLString preserveXmlTokenKey{"preserve-xml-token"};
    DVWXMLString clusterStanza{"rvox-cluster"};
    DVWXMLString issuer{"dvwebrte-sts-client"};
    DVWXMLString domImplementation{"Core"};
    DVWXMLString encoding{"UTF-8"};
    // Namespaces.
    DVWXMLString wsTrust{"http://docs.oasis-open.org/ws-sx/ws-trust/200512"};
    DVWXMLString wsPolicy{"http://schemas.xmlsoap.org/ws/2004/09/policy"};
    DVWXMLString wsAddressing{"http://schemas.xmlsoap.org/ws/2004/08/addressing"};
    DVWXMLString xrvox{"urn:corvane:names:XRVOX"};
    DVWXMLString issueRequestType{"http://docs.oasis-open.org/ws-sx/ws-trust/200512/Issue"};
    // Elements and attributes.
    DVWXMLString requestSecurityToken{"wst:RequestSecurityToken"};
    DVWXMLString appliesTo{"wsp:AppliesTo"};
    DVWXMLString endpointReference{"wsa:EndpointReference"};
    DVWXMLString address{"wsa:Address"};
    DVWXMLString serviceName{"wsa:ServiceName"};
    DVWXMLString issuerElement{"wst:Issuer"};
    DVWXMLString requestType{"wst:RequestType"};
    DVWXMLString claims{"wst:Claims"};
    DVWXMLString dialect{"Dialect"};
    DVWXMLString voxClaims{"xrvox:VOXClaims"};
    DVWXMLString numberOfTokens{"NumberOfTokens"};
    DVWXMLString tokenType{"TokenType"};
    // The count placeholder of the request template.
    DVWXMLString countPlaceholder{"XXXXXX"};
};

// The names (set by the first call).
const RvoxNames& dvw_rvoxsso_init_statics();

#endif
