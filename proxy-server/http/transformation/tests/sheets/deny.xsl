<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="xml" omit-xml-declaration="yes" indent="no"/>
    <!-- the rule of deny.xsl -->
<xsl:template match="/"><HTTPResponseChange action="replace"><Version>HTTP/1.1</Version><StatusCode>403</StatusCode><Reason>Forbidden</Reason><Header action="add" name="x-denied">by%20rule</Header><Body>%3Chtml%3E%3Cbody%3Edenied%20<xsl:value-of select="/HTTPRequest/RequestLine/Method"/>%3C/body%3E%3C/html%3E</Body></HTTPResponseChange></xsl:template>
</xsl:stylesheet>
