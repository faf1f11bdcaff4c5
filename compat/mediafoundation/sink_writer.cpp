// The sink writer: a file with one stream per AddStream, each encoded on the stream's own
// threads (writer_stream.h). WriteSample queues and returns; Finalize drains every encoder,
// writes the container's index and, with an asynchronous callback, reports on a thread of its
// own through OnFinalize.
#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mediafoundation/writer_stream.h"
#include "win32/text.h"

namespace compat::mf {

namespace {

// The container for a file name, by its extension; null for one the platform cannot write.
const char* ContainerOfPath(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "mp4" || extension == "m4v" || extension == "m4a") return "mp4";
    if (extension == "mov") return "mov";
    return nullptr;
}

class SinkWriter final : public RefCounted<IMFSinkWriter> {
public:
    static HRESULT Create(const std::string& path, IMFAttributes* attributes, IMFSinkWriter** writer);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFSinkWriter});
    }
    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* targetType, DWORD* streamIndex) override;
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD streamIndex, IMFMediaType* inputType,
                                                IMFAttributes* encodingParameters) override;
    HRESULT STDMETHODCALLTYPE BeginWriting() override;
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD streamIndex, IMFSample* sample) override;
    HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD streamIndex, LONGLONG timestamp) override;
    HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD streamIndex, LPVOID context) override;
    HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD streamIndex) override;
    HRESULT STDMETHODCALLTYPE Flush(DWORD streamIndex) override;
    HRESULT STDMETHODCALLTYPE Finalize() override;
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID riid,
                                                  LPVOID* object) override;
    HRESULT STDMETHODCALLTYPE GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* statistics) override;

private:
    enum class State { Configuring, Writing, Finalizing, Finalized, Failed };

    SinkWriter() = default;
    ~SinkWriter() override;
    // The stream for an index, or null; with the lock held.
    WriterStream* StreamAt(DWORD index) const { return index < streams_.size() ? streams_[index].get() : nullptr; }
    // The streams an index names: one, or every stream for MF_SINK_WRITER_ALL_STREAMS. The other
    // reserved value (0xFFFFFFFF, the media sink itself) names no stream here.
    HRESULT Select(DWORD index, std::vector<WriterStream*>* selected) const;
    // Drains the encoders and closes the file; the outcome of the whole recording.
    HRESULT Complete();

    std::mutex mutex_;
    State state_ = State::Configuring;
    bool throttled_ = true;
    Ref<IMFSinkWriterCallback> callback_;
    std::unique_ptr<ContainerOutput> output_;
    WriterShared shared_;
    std::vector<std::unique_ptr<WriterStream>> streams_;
    std::thread finalizer_;
};

HRESULT SinkWriter::Create(const std::string& path, IMFAttributes* attributes, IMFSinkWriter** writer) {
    // A container type given with the attributes decides; otherwise the file's extension does.
    const char* container = nullptr;
    bool fragmented = false;
    GUID containerType{};
    if (attributes && SUCCEEDED(attributes->GetGUID(MF_TRANSCODE_CONTAINERTYPE, &containerType))) {
        if (containerType == MFTranscodeContainerType_MPEG4) {
            container = "mp4";
        } else if (containerType == MFTranscodeContainerType_FMPEG4) {
            container = "mp4";
            fragmented = true;
        }
    } else {
        container = ContainerOfPath(path);
    }
    if (container == nullptr) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    Ref<SinkWriter> created;
    *created.Receive() = new (std::nothrow) SinkWriter();
    if (!created) return E_OUTOFMEMORY;
    if (attributes) {
        // Hardware transforms may be allowed or not: there are none here either way.
        created->throttled_ = MFGetAttributeUINT32(attributes, MF_SINK_WRITER_DISABLE_THROTTLING, 0) == 0;
        Ref<IUnknown> callbackObject;
        if (SUCCEEDED(
                attributes->GetUnknown(MF_SINK_WRITER_ASYNC_CALLBACK, IID_IUnknown, callbackObject.ReceiveVoid()))) {
            // A callback object that is not a sink writer callback is refused, as on the platform.
            HRESULT hr = callbackObject->QueryInterface(IID_IMFSinkWriterCallback, created->callback_.ReceiveVoid());
            if (FAILED(hr)) return E_INVALIDARG;
        }
    }
    HRESULT hr = ContainerOutput::Create(path, container, fragmented, &created->output_);
    if (FAILED(hr)) return hr;
    created->shared_.output = created->output_.get();
    created->shared_.callback = created->callback_.Get();
    *writer = created.Get();
    (*writer)->AddRef();
    return S_OK;
}

SinkWriter::~SinkWriter() {
    // Released without a finalize (or after a failed one): the streams stop where they are and
    // the file stays as far as it was written.
    for (auto& stream : streams_) stream->Abort();
    for (auto& stream : streams_) stream->Join();
    streams_.clear();
    output_.reset();
    if (finalizer_.joinable()) {
        // The last reference can go on the finalizing thread itself, which cannot wait for itself.
        if (finalizer_.get_id() == std::this_thread::get_id()) finalizer_.detach();
        else finalizer_.join();
    }
}

HRESULT SinkWriter::Select(DWORD index, std::vector<WriterStream*>* selected) const {
    if (index == MF_SINK_WRITER_ALL_STREAMS) {
        for (const auto& stream : streams_) selected->push_back(stream.get());
        return S_OK;
    }
    WriterStream* stream = StreamAt(index);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    selected->push_back(stream);
    return S_OK;
}

HRESULT SinkWriter::AddStream(IMFMediaType* targetType, DWORD* streamIndex) {
    if (targetType == nullptr || streamIndex == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
    GUID major{};
    if (FAILED(targetType->GetGUID(MF_MT_MAJOR_TYPE, &major))) return MF_E_INVALIDMEDIATYPE;
    DWORD index = static_cast<DWORD>(streams_.size());
    std::unique_ptr<WriterStream> stream;
    HRESULT hr = MF_E_INVALIDMEDIATYPE;
    if (major == MFMediaType_Video) hr = CreateVideoStream(index, &shared_, targetType, &stream);
    else if (major == MFMediaType_Audio) hr = CreateAudioStream(index, &shared_, targetType, &stream);
    if (FAILED(hr)) return hr;
    streams_.push_back(std::move(stream));
    *streamIndex = index;
    return S_OK;
}

HRESULT SinkWriter::SetInputMediaType(DWORD streamIndex, IMFMediaType* inputType, IMFAttributes* encodingParameters) {
    if (inputType == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
    WriterStream* stream = StreamAt(streamIndex);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    return stream->SetInputType(inputType, encodingParameters);
}

HRESULT SinkWriter::BeginWriting() {
    std::lock_guard lock(mutex_);
    if (state_ != State::Configuring) return MF_E_INVALIDREQUEST;
    if (streams_.empty()) return MF_E_SINK_NO_STREAMS;
    // Compressed samples are not passed through: every stream needs its uncompressed type.
    for (const auto& stream : streams_)
        if (!stream->HasInputType()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    HRESULT hr = S_OK;
    for (auto& stream : streams_)
        if (SUCCEEDED(hr)) hr = stream->Open();
    if (SUCCEEDED(hr)) hr = output_->WriteHeader();
    if (FAILED(hr)) {
        state_ = State::Failed;
        return hr;
    }
    for (auto& stream : streams_) stream->Start(throttled_);
    state_ = State::Writing;
    return S_OK;
}

HRESULT SinkWriter::WriteSample(DWORD streamIndex, IMFSample* sample) {
    if (sample == nullptr) return E_POINTER;
    WriterStream* stream = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
        stream = StreamAt(streamIndex);
    }
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    // A failure on the streams' threads (a full disk, an encoder error) shows on the next write.
    HRESULT status = shared_.status.load();
    if (FAILED(status)) return status;
    // Outside the lock: a throttled stream may wait here for its encoder.
    return stream->Submit(sample);
}

HRESULT SinkWriter::SendStreamTick(DWORD streamIndex, LONGLONG timestamp) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    WriterStream* stream = StreamAt(streamIndex);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    // A gap in the stream: the timeline simply continues at the next sample.
    stream->NoteStreamTick(timestamp);
    return S_OK;
}

HRESULT SinkWriter::PlaceMarker(DWORD streamIndex, LPVOID context) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    // Markers are reported through the callback; without one there is nobody to tell.
    if (!callback_) return MF_E_INVALIDREQUEST;
    WriterStream* stream = StreamAt(streamIndex);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    stream->PlaceMarker(context);
    return S_OK;
}

HRESULT SinkWriter::NotifyEndOfSegment(DWORD streamIndex) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    std::vector<WriterStream*> selected;
    return Select(streamIndex, &selected);
}

HRESULT SinkWriter::Flush(DWORD streamIndex) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
    std::vector<WriterStream*> selected;
    HRESULT hr = Select(streamIndex, &selected);
    for (WriterStream* stream : selected) stream->Flush();
    return hr;
}

HRESULT SinkWriter::Complete() {
    for (auto& stream : streams_) stream->EndOfStream();
    for (auto& stream : streams_) stream->Join();
    HRESULT hr = shared_.status.load();
    // A file without a single sample is no recording: the finalize says so instead of writing an
    // index of empty tracks.
    bool anySample = false;
    for (const auto& stream : streams_) anySample = anySample || stream->ReceivedAny();
    if (SUCCEEDED(hr) && !anySample) hr = MF_E_SINK_NO_SAMPLES_PROCESSED;
    if (SUCCEEDED(hr)) hr = output_->WriteTrailer();
    output_->Close();
    std::lock_guard lock(mutex_);
    state_ = SUCCEEDED(hr) ? State::Finalized : State::Failed;
    return hr;
}

HRESULT SinkWriter::Finalize() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Writing) return MF_E_INVALIDREQUEST;
        state_ = State::Finalizing;
    }
    if (!callback_) return Complete();
    // The finalizing thread holds a reference of its own, so the recorder may release the
    // writer at once; it gives that reference up before it reports, so once OnFinalize runs
    // nothing of the writer but what the recorder still holds is left.
    AddRef();
    try {
        finalizer_ = std::thread([this] {
            HRESULT hr = Complete();
            Ref<IMFSinkWriterCallback> callback = callback_;
            Release();
            callback->OnFinalize(hr);
        });
    } catch (...) {
        Release();
        std::lock_guard lock(mutex_);
        state_ = State::Writing;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT SinkWriter::GetServiceForStream(DWORD streamIndex, REFGUID service, REFIID riid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    std::lock_guard lock(mutex_);
    WriterStream* stream = StreamAt(streamIndex);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    // The stream's encoder answers for the null service: its property store is ICodecAPI.
    if (service != GUID_NULL) return MF_E_UNSUPPORTED_SERVICE;
    return stream->Properties()->QueryInterface(riid, object);
}

HRESULT SinkWriter::GetStatistics(DWORD streamIndex, MF_SINK_WRITER_STATISTICS* statistics) {
    if (statistics == nullptr) return E_POINTER;
    if (statistics->cb != sizeof(MF_SINK_WRITER_STATISTICS)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    WriterStream* stream = StreamAt(streamIndex);
    if (stream == nullptr) return MF_E_INVALIDSTREAMNUMBER;
    stream->FillStatistics(statistics);
    return S_OK;
}

}  // namespace

}  // namespace compat::mf

extern "C" {

HRESULT WINAPI MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                         IMFSinkWriter** ppSinkWriter) {
    if (ppSinkWriter == nullptr) return E_POINTER;
    *ppSinkWriter = nullptr;
    if (!compat::mf::IsStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    // Writing into a caller's byte stream is not offered: output always goes to a file.
    if (pByteStream != nullptr) return E_NOTIMPL;
    if (pwszOutputURL == nullptr || *pwszOutputURL == 0) return E_INVALIDARG;
    try {
        return compat::mf::SinkWriter::Create(compat::ToUtf8(pwszOutputURL), pAttributes, ppSinkWriter);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // extern "C"
