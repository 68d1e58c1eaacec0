#include "DVWTlkitAttrMap.h"

const DVWTlkitAttrMap::Element DVWTlkitAttrMap::certificateElements_[] = {
    {601, "Base64Certificate"},
    {600, "DerCertificate"},
    {602, "SerialNumber"},
    {610, "SubjectCN"},
    {611, "SubjectLocality"},
    {612, "SubjectState"},
    {613, "SubjectCountry"},
    {614, "SubjectOrganization"},
    {615, "SubjectOrganizationalUnit"},
    {616, "SubjectDN"},
    {618, "SubjectPostalCode"},
    {619, "SubjectEmail"},
    {650, "IssuerCN"},
    {651, "IssuerLocality"},
    {652, "IssuerState"},
    {653, "IssuerCountry"},
    {654, "IssuerOrganization"},
    {655, "IssuerOrganizationalUnit"},
    {656, "IssuerDN"},
    {658, "IssuerPostalCode"},
    {659, "IssuerEmail"},
    {660, "Version"},
    {661, "SignatureAlgorithm"},
    {662, "ValidFrom"},
    {663, "ValidTo"},
    {664, "PublicKeyAlgorithm"},
    {665, "PublicKey"},
    {666, "PublicKeySize"},
    {667, "FingerprintAlgorithm"},
    {668, "Fingerprint"},
    {669, "IssuerUniqueID"},
    {670, "SubjectUniqueID"},
    {681, "ValidFromEx"},
    {682, "ValidToEx"},
    {617, "DerSubjectDN"},
    {657, "DerIssuerDN"},
    {671, "KeyUsage"},
    {674, "AlternativeDirectoryName"},
    {673, "AlternativeDNSName"},
    {676, "AlternativeIPAddress"},
    {675, "AlternativeURI"},
    {672, "AlternativeEmail"},
    {678, "BasicConstraintsCA"},
    {679, "BasicConstraintsPathLength"},
    {677, "CertificatePolicyID"},
    {680, "CRLDistributionPoints"},
};
const int DVWTlkitAttrMap::numCertificateElements_ =
    static_cast<int>(sizeof certificateElements_ / sizeof certificateElements_[0]);

unsigned long DVWTlkitAttrMap::initialize(const std::string& ruleText) {
    names_.clear();
    for (int i = 0; i < numCertificateElements_; ++i)
        if (ruleText.find(certificateElements_[i].name) != std::string::npos)
            names_[certificateElements_[i].id] = certificateElements_[i].name;
    return 0;
}

unsigned long DVWTlkitAttrMap::mapElement(uint32_t id, const char** name) const {
    const auto found = names_.find(id);
    *name = found != names_.end() ? found->second : nullptr;
    return 0;
}
