<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" indent="no"/>
    <!-- the rule of rewrite.xsl -->
<xsl:template match="/">
<HTTPRequestChange><xsl:if test="starts-with(/HTTPRequest/RequestLine/URI, '/app/old')"><URI><xsl:value-of select="concat('/app/new', substring-after(/HTTPRequest/RequestLine/URI, '/app/old'))"/></URI></xsl:if><Header action="add" name="x-from"><xsl:value-of select="/HTTPRequest/Headers/Header[@name='host']"/></Header></HTTPRequestChange>
</xsl:template>
</xsl:stylesheet>
