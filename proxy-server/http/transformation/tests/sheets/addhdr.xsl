<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" indent="no"/>
    <!-- the rule of addhdr.xsl -->
<xsl:template match="/"><HTTPResponseChange><Header action="add" name="x-rule">1</Header></HTTPResponseChange></xsl:template>
</xsl:stylesheet>
