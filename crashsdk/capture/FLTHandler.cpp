#include "crashsdk/capture/FLTHandler.h"

#include "crashsdk/capture/FLTBinaryImage.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTHost.h"
#include "crashsdk/capture/FLTProcess.h"
#include "crashsdk/capture/FLTSDKLog.h"

void FLTHandler(FLTFile* file, int32_t crashedThread, const ucontext_t* userContext) {
    // Lives on the handler's (alternate) stack: about 16 KiB of thread ids.
    FLTProcess process;
    FLTProcessInit(&process, crashedThread, userContext);
    FLTProcessSuspendAllOtherThreads(&process);
    // Images the loader added since the table was last refreshed (one loaded just
    // before the crash) join the table and the image record before any stack is read.
    FLTBinaryImageRecordLoaderImages();
    FLTProcessRecordAllThreads(&process, file);
    FLTProcessRecordRuntimeInfo(&process, file);
    FLTProcessRecordDispatchQueueNames(&process, file);
    FLTProcessRecordThreadNames(&process, file);
    FLTProcessRecordStats(&process, file);
    FLTHostRecordStorage(file);
    FLTProcessResumeAllOtherThreads(&process);
    FLTProcessDestroy(&process);
    const FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    if (readonly && readonly->crashCallback) {
        FLTSDKLog("%s: Performing syncrhonous crash callback - hold onto your butts\n", __func__);
        readonly->crashCallback();
    }
}

void FLTHandlerAttemptImmediateSubmission() {
    // The crash-reporting controller leaves the urgent-submission object empty: nothing
    // is sent from a crashing process.
}
