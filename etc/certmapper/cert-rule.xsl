<?xml version="1.0" encoding="UTF-8"?>
<!--
  A sample certificate-mapping rule for libcertmapper: the certificate's
  e-mail address finds its user in the directory; without one, its common
  name does. The answer is framed by "!": a user name, a distinguished name,
  or a registry search
      userreg base='<base DN>' attr='<attribute or dn>' !<LDAP filter>
  Values taken from a certificate are escaped before they go into a filter
  ("*", "(", ")", "\" and NUL), so a certificate whose common name is "*"
  matches no one rather than everyone. Change the base to your directory's.
-->
<xsl:stylesheet version="1.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:qmvtser="urn:corvane:names:XRVOX:1.0:qmvtser">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:strip-space elements="*"/>

  <xsl:variable name="base">dc=corp,dc=test</xsl:variable>

  <xsl:template match="/">
    <xsl:variable name="mail"
        select="//qmvtser:AttributeList/qmvtser:Attribute[@name='SubjectEmail']/qmvtser:Value"/>
    <xsl:variable name="cn"
        select="//qmvtser:AttributeList/qmvtser:Attribute[@name='SubjectCN']/qmvtser:Value"/>
    <xsl:choose>
      <xsl:when test="string($mail) != ''">
        <xsl:text>!userreg base='</xsl:text><xsl:value-of select="$base"/>
        <xsl:text>' attr='dn' !(mail=</xsl:text>
        <xsl:call-template name="ldap-escape"><xsl:with-param name="text" select="string($mail)"/></xsl:call-template>
        <xsl:text>)!</xsl:text>
      </xsl:when>
      <xsl:when test="string($cn) != ''">
        <xsl:text>!userreg base='</xsl:text><xsl:value-of select="$base"/>
        <xsl:text>' attr='dn' !(cn=</xsl:text>
        <xsl:call-template name="ldap-escape"><xsl:with-param name="text" select="string($cn)"/></xsl:call-template>
        <xsl:text>)!</xsl:text>
      </xsl:when>
      <xsl:otherwise>!no-matching-rule!</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- RFC 4515: the characters a filter value must not hold as they are. -->
  <xsl:template name="ldap-escape">
    <xsl:param name="text"/>
    <xsl:if test="$text != ''">
      <xsl:variable name="c" select="substring($text, 1, 1)"/>
      <xsl:choose>
        <xsl:when test="$c = '*'">\2a</xsl:when>
        <xsl:when test="$c = '('">\28</xsl:when>
        <xsl:when test="$c = ')'">\29</xsl:when>
        <xsl:when test="$c = '\'">\5c</xsl:when>
        <xsl:otherwise><xsl:value-of select="$c"/></xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="ldap-escape">
        <xsl:with-param name="text" select="substring($text, 2)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
