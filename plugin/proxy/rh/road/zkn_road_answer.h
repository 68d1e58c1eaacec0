/* How the web-request and captured-response handlers end a question that
 * failed: both answer the same way. */
#ifndef ZKN_RH_ROAD_ANSWER_H
#define ZKN_RH_ROAD_ANSWER_H

class ZKNProxyIFMessage;
class ZKNWebTransAnswerMarshaller;

/* The road failed with status: logged, a 500 is appended to the answer so
 * far (its code stays as the writer holds it; severe when not even the 500
 * fits) and the writer becomes the answer. */
void zkn_road_answer_failure(ZKNWebTransAnswerMarshaller* writer, unsigned long status, ZKNProxyIFMessage** answer);

/* The handler could not even start an answer: logged and returned, for the
 * worker's error reply. 0 passes through. */
unsigned long zkn_road_handler_status(unsigned long status);

#endif
