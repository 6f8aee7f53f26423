-- GET /api/portfolio/images/KEY, bound as the key and as a pattern: a percent sign, KEY, a dot and a percent sign
SELECT id, url, thumbnail_url, tag_names, created_at FROM images WHERE image_url_keys(url, thumbnail_url) @> ARRAY[:key] AND (url LIKE :pattern OR thumbnail_url LIKE :pattern) ORDER BY ctid LIMIT 1;
