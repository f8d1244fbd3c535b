# Sourced by the build planner's Bazel scripts: nginx as a plain HTTP cache
# for Bazel (GET and PUT of files under one folder, through its WebDAV
# module), on a free loopback port, with a config, folders and logs of its
# own inside FOLDER, so that nothing of the system's nginx is touched.
#
#   start_nginx_cache FOLDER   sets nginx_cache_url and nginx_cache_pid
#   stop_nginx_cache

start_nginx_cache() {
  local folder=$1
  nginx_cache_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$folder/cache" "$folder/temp"
  # Started as root, nginx's worker runs as nobody: it must own the cache
  # and temporary folders and be able to reach them (the caller makes every
  # folder above them traversable).
  if [ "$(id -u)" -eq 0 ]; then chown -R nobody:nogroup "$folder/cache" "$folder/temp"; fi
  cat > "$folder/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $folder/nginx.pid;
error_log $folder/error.log;
events { worker_connections 64; }
http {
  access_log $folder/access.log;
  client_body_temp_path $folder/temp/body;
  proxy_temp_path $folder/temp/proxy;
  fastcgi_temp_path $folder/temp/fastcgi;
  uwsgi_temp_path $folder/temp/uwsgi;
  scgi_temp_path $folder/temp/scgi;
  client_max_body_size 256m;
  server {
    listen 127.0.0.1:$nginx_cache_port;
    location / {
      root $folder/cache;
      dav_methods PUT;
      create_full_put_path on;
    }
  }
}
CONF
  nginx -p "$folder" -e "$folder/error.log" -c "$folder/nginx.conf" &
  nginx_cache_pid=$!
  local tries
  for tries in $(seq 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $nginx_cache_port), 1)" 2>/dev/null; then
      nginx_cache_url="http://127.0.0.1:$nginx_cache_port"
      return 0
    fi
    sleep 0.1
  done
  echo "nginx did not start; its log:" >&2
  cat "$folder/error.log" >&2 || true
  return 1
}

stop_nginx_cache() {
  if [ -n "${nginx_cache_pid:-}" ]; then
    kill "$nginx_cache_pid" 2>/dev/null || true
    wait "$nginx_cache_pid" 2>/dev/null || true
    nginx_cache_pid=""
  fi
}
