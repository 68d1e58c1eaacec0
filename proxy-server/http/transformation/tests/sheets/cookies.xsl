<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" indent="no"/>
    <!-- the rule of cookies.xsl -->
<xsl:template match="/">
<HTTPResponseChange>
<Header action="add" name="x-status"><xsl:value-of select="/HTTPResponse/ResponseLine/StatusCode"/></Header>
<Header action="add" name="x-cookies"><xsl:value-of select="count(/HTTPResponse/Cookies/Cookie)"/></Header>
<xsl:for-each select="/HTTPResponse/Cookies/Cookie[Secure='1']"><Cookie action="update" name="{@name}"><Content>renewed-<xsl:value-of select="Value"/></Content><Path>/</Path></Cookie></xsl:for-each>
</HTTPResponseChange>
</xsl:template>
</xsl:stylesheet>
